#!/usr/bin/env python3
"""Macro benchmarks of the whole daemon with the dns source, names resolved
from a private hosts file (needs root for the mount namespace).

  bench/daemon/daemon_bench.py pass BINARY [GROUPS]   one --once pass with GROUPS names (default 1000)
                                                     rendered with the built-in template to a file:
                                                     wall and CPU time per pass (median of 10 runs)
  bench/daemon/daemon_bench.py idle BINARY [SECONDS]  10 groups at --every 1s for SECONDS (default 60):
                                                     CPU time per unchanged pass, VmRSS and VmHWM
"""

import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time


def private_hosts(hosts, nsswitch):
    script = 'mount --bind "%s" /etc/hosts && mount --bind "%s" /etc/nsswitch.conf && exec "$@"' % (
        hosts, nsswitch)
    return ["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh"]


def setup(tmp, groups):
    hosts = os.path.join(tmp, "hosts")
    with open(hosts, "w") as f:
        for i in range(groups):
            f.write("10.%d.%d.1 svc%d\n" % (i // 256, i % 256, i))
            f.write("fd00::%x svc%d\n" % (i + 1, i))
    nsswitch = os.path.join(tmp, "nsswitch.conf")
    with open(nsswitch, "w") as f:
        f.write("hosts: files\n")
    return private_hosts(hosts, nsswitch)


def bench_pass(binary, groups):
    with tempfile.TemporaryDirectory() as tmp:
        wrapper = setup(tmp, groups)
        args = ["dns", "--once", "--no-hostname", "--nodefile", os.path.join(tmp, "out.cfg")]
        for i in range(groups):
            args += ["--group", "svc%d" % i]
        walls, cpus = [], []
        for _ in range(10):
            before = resource.getrusage(resource.RUSAGE_CHILDREN)
            start = time.monotonic()
            subprocess.run(wrapper + [binary] + args, check=True, stderr=subprocess.DEVNULL)
            walls.append(time.monotonic() - start)
            after = resource.getrusage(resource.RUSAGE_CHILDREN)
            cpus.append(after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
        size = os.path.getsize(os.path.join(tmp, "out.cfg"))
        print("pass with %d groups (%d nodes, %d bytes of output): wall %.1f ms, cpu %.1f ms (median of 10, "
              "process start included)" % (groups, 2 * groups, size, statistics.median(walls) * 1000,
                                          statistics.median(cpus) * 1000))


def proc_status(pid):
    fields = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, value = line.partition(":")
            fields[key] = value.strip()
    return fields


def run_for(wrapper, binary, args, seconds):
    """Runs the daemon for the given time; returns its CPU seconds (from
    wait4, microsecond precision) and its memory figures at the end."""
    proc = subprocess.Popen(wrapper + [binary] + args, stderr=subprocess.DEVNULL)
    time.sleep(seconds)
    status = proc_status(proc.pid)
    proc.terminate()
    _, _, usage = os.wait4(proc.pid, 0)
    proc.returncode = 0
    return usage.ru_utime + usage.ru_stime, status


def bench_idle(binary, seconds):
    with tempfile.TemporaryDirectory() as tmp:
        wrapper = setup(tmp, 10)
        args = ["dns", "--every", "1s", "--no-hostname", "--nodefile", os.path.join(tmp, "out.cfg")]
        for i in range(10):
            args += ["--group", "svc%d" % i]
        # The difference between a short and a long run is the cost of the
        # unchanged passes alone (start-up and the first pass cancel out).
        short_cpu, _ = run_for(wrapper, binary, args, 3.5)
        long_cpu, status = run_for(wrapper, binary, args, 3.5 + seconds)
        print("idle, 10 groups at --every 1s for %ds: cpu %.0f us per unchanged pass, VmRSS %s, VmHWM %s"
              % (seconds, (long_cpu - short_cpu) / seconds * 1e6, status["VmRSS"], status["VmHWM"]))


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in ("pass", "idle"):
        sys.exit(__doc__)
    binary = os.path.abspath(sys.argv[2])
    if sys.argv[1] == "pass":
        bench_pass(binary, int(sys.argv[3]) if len(sys.argv) > 3 else 1000)
    else:
        bench_idle(binary, int(sys.argv[3]) if len(sys.argv) > 3 else 60)


if __name__ == "__main__":
    main()
