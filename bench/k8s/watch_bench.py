#!/usr/bin/env python3
"""Usage: bench/k8s/watch_bench.py path/to/tarnwatch [--events N] [--runs R] [--outdir DIR]

Macro benchmark of the k8s source's watch: the fake API server of the
end-to-end tests (HTTPS on 127.0.0.1) streams N "MODIFIED" events (default
50,000) as fast as the daemon reads them, in two phases:

  ignored  events for objects that are not asked for (--group web only):
           each one is decoded, filtered and handed over, nothing is written
  kept     events for the kept object "web" whose nodes change every time:
           each one is rendered with the built-in template and written

For each phase it reports the events per second (from the first event sent
to the listing that the daemon makes once the stream ends, which it can only
do after it has read every line) and the daemon's CPU time (user + system,
all threads, from /proc) per event; the best of R runs (default 3) and the
daemon's peak resident memory. Build a Release binary for it.

Every output is synced to disk before its rename, so on a disk the kept phase
mostly measures the file system: the output goes to DIR, by default /dev/shm
(memory) when it exists, to measure the daemon's own cost."""

import argparse
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))

import fake_k8s  # noqa: E402
from fake_k8s import address, endpoints, subset  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")
IGNORED_OBJECTS = 100
BATCH = 500  # events per chunk of the stream


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # utime and stime are fields 14 and 15 of the whole line.
    return (int(fields[11]) + int(fields[12])) / TICKS


def status_kib(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def web(i):
    """The kept object at step i: three pods, one of which changes every step."""
    return endpoints("web", [subset([address("10.0.0.1", "web-a"), address("10.0.0.2", "web-b"),
                                     address("10.1.%d.%d" % (i // 250 % 250, i % 250 + 1), "web-%d" % i)],
                                    [(80, "TCP")])], resource_version=str(1000 + i))


def ignored(i):
    return endpoints("svc-%d" % (i % IGNORED_OBJECTS),
                     [subset([address("10.2.%d.%d" % (i // 250 % 250, i % 250 + 1), "svc-pod-%d" % i)],
                             [(80, "TCP")])], resource_version=str(1000 + i))


def stream(make, count):
    """The events as chunks of the watch stream."""
    lines = [fake_k8s.event_line("MODIFIED", make(i)) for i in range(count)]
    return [b"".join(lines[i:i + BATCH]) for i in range(0, count, BATCH)], sum(len(line) for line in lines)


def wait(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise SystemExit("timed out waiting for " + what)
        time.sleep(0.001)


def writes(path):
    with open(path, "rb") as f:
        return f.read().count(b"Generating new nodefile ")


def run_phase(fake, proc, chunks):
    """Streams the chunks on the open watch, then ends it; returns the
    seconds, the daemon's CPU seconds and this process's CPU seconds (the
    fake server's, mostly) until the daemon lists again."""
    wait(fake.watching, 30, "the watch")
    lists = len(fake.lists())
    cpu0, own0, t0 = cpu_seconds(proc.pid), time.process_time(), time.monotonic()
    for chunk in chunks:
        fake.send_raw(chunk)
    fake.end_stream()
    wait(lambda: len(fake.lists()) > lists, 600, "the listing after the stream")
    t1, cpu1, own1 = time.monotonic(), cpu_seconds(proc.pid), time.process_time()
    if proc.poll() is not None:
        raise SystemExit("the daemon ended with status %d" % proc.returncode)
    return t1 - t0, cpu1 - cpu0, own1 - own0


def main():
    parser = argparse.ArgumentParser(usage=__doc__.split("\n")[0][len("Usage: "):])
    parser.add_argument("binary")
    parser.add_argument("--events", type=int, default=50000)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--outdir", default="/dev/shm" if os.path.isdir("/dev/shm") else None)
    args = parser.parse_args()

    phases = {"ignored": stream(ignored, args.events), "kept": stream(web, args.events)}
    best = {}
    peak = 0
    with tempfile.TemporaryDirectory(prefix="tarnwatch-watch-bench-") as tmp, \
            tempfile.TemporaryDirectory(prefix="tarnwatch-watch-bench-", dir=args.outdir) as outdir:
        pki = fake_k8s.PKI(tmp)
        for _ in range(args.runs):
            items = [web(10 ** 6)] + [ignored(i) for i in range(IGNORED_OBJECTS)]
            fake = fake_k8s.FakeK8s(pki.server, items=items)
            options = fake_k8s.write_credentials(tmp, fake, pki.ca_cert)
            out, log = os.path.join(outdir, "nodes.cfg"), os.path.join(tmp, "stderr.log")
            command = [args.binary, "k8s", "--group", "web", "--nodefile", out, "--every", "10ms"]
            for name, value in options.items():
                command += [name, value]
            with open(log, "wb") as err:
                proc = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=err)
            try:
                wait(lambda: writes(log) == 1 and fake.watching(), 30, "the first listing")
                for name, (chunks, size) in phases.items():
                    before = writes(log)
                    seconds, cpu, server_cpu = run_phase(fake, proc, chunks)
                    if name == "kept":
                        # One write per event (the listing after it adds one more).
                        wait(lambda: writes(log) - before >= args.events, 60, "the writes")
                        written = writes(log) - before
                        if written not in (args.events, args.events + 1):
                            raise SystemExit("%d writes for %d events" % (written, args.events))
                    else:
                        if writes(log) != before:
                            raise SystemExit("events for objects not asked for rewrote the output")
                    prev = best.get(name)
                    if prev is None or seconds < prev[0]:
                        best[name] = (seconds, cpu, server_cpu, size)
                peak = max(peak, status_kib(proc.pid, "VmHWM"))
            finally:
                proc.terminate()
                proc.wait()
                fake.close()

    print("tarnwatch k8s watch, %d MODIFIED events per phase over TLS on loopback, best of %d runs, "
          "output in %s" % (args.events, args.runs, args.outdir or tempfile.gettempdir()))
    for name, (seconds, cpu, server_cpu, size) in best.items():
        print("  %-8s %9.0f events/s  %6.2f us daemon CPU/event  (%.1f MB of stream in %.3f s; "
              "fake server CPU %.3f s)"
              % (name, args.events / seconds, cpu / args.events * 1e6, size / 1e6, seconds, server_cpu))
    print("  peak resident memory (VmHWM): %d KiB" % peak)


if __name__ == "__main__":
    main()
