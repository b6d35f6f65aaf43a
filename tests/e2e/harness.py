"""Shared pieces of the end-to-end tests: the built binary, temporary files,
private name resolution in a mount namespace, a dnsmasq server on loopback,
and a long-running daemon whose standard error is collected."""

import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

BINARY = os.environ.get("TARNWATCH_BIN", "")
USAGE = "tarnwatch (aws|azure|dns|k8s|scaleway|-h|--help|-v|--version) [OPTIONS]\n"


def run(args, env=None, timeout=30, wrapper=()):
    """Runs the binary to its end; returns (status, stdout, stderr) as text."""
    proc = subprocess.run(
        list(wrapper) + [BINARY] + list(args),
        capture_output=True,
        env=env if env is not None else os.environ.copy(),
        timeout=timeout,
    )
    return proc.returncode, proc.stdout.decode(errors="replace"), proc.stderr.decode(errors="replace")


def wait_for(predicate, timeout=15.0, interval=0.02, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    raise AssertionError("timed out waiting for " + what)


class TempDir:
    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="tarnwatch-e2e-")

    def __truediv__(self, name):
        return os.path.join(self.path, name)

    def write(self, name, content, mode=None):
        path = self / name
        # Rewritten in place: a file bind-mounted over /etc/hosts must keep its inode.
        with open(path, "w") as f:
            f.write(content)
        if mode is not None:
            os.chmod(path, mode)
        return path

    def read(self, name):
        with open(self / name) as f:
            return f.read()

    def cleanup(self):
        shutil.rmtree(self.path, ignore_errors=True)


_namespace_reason = None


def namespace_unavailable():
    """None when a private mount namespace with bind mounts can be made here,
    else the reason why not."""
    global _namespace_reason
    if _namespace_reason is None:
        if os.geteuid() != 0:
            _namespace_reason = "needs root to create a mount namespace"
        elif shutil.which("unshare") is None:
            _namespace_reason = "unshare(1) is not installed"
        else:
            probe = subprocess.run(
                ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                 "mount --bind /etc/hostname /etc/hosts"],
                capture_output=True)
            _namespace_reason = "" if probe.returncode == 0 else \
                "cannot create a mount namespace: " + probe.stderr.decode(errors="replace").strip()
    return _namespace_reason or None


def private_names(hosts=None, resolv_conf=None, nsswitch=None):
    """A command prefix that runs a program in a private mount namespace where
    the given files stand in for /etc/hosts, /etc/resolv.conf and
    /etc/nsswitch.conf."""
    mounts = []
    for source, target in ((hosts, "/etc/hosts"), (resolv_conf, "/etc/resolv.conf"),
                           (nsswitch, "/etc/nsswitch.conf")):
        if source is not None:
            mounts.append('mount --bind "%s" %s' % (source, target))
    script = " && ".join(mounts + ['exec "$@"'])
    return ["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh"]


class Daemon:
    """tarnwatch running in the background; its standard error is collected
    line by line."""

    def __init__(self, args, wrapper=(), env=None):
        self.proc = subprocess.Popen(
            list(wrapper) + [BINARY] + list(args),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            env=env if env is not None else os.environ.copy())
        self._lines = []
        self._stdout = []
        self._lock = threading.Lock()
        self._readers = [
            threading.Thread(target=self._read, args=(self.proc.stderr, self._lines), daemon=True),
            threading.Thread(target=self._read, args=(self.proc.stdout, self._stdout), daemon=True),
        ]
        for r in self._readers:
            r.start()

    def _read(self, stream, sink):
        for line in iter(stream.readline, b""):
            with self._lock:
                sink.append(line.decode(errors="replace"))

    def stderr_lines(self):
        with self._lock:
            return list(self._lines)

    def stdout_text(self):
        with self._lock:
            return "".join(self._stdout)

    def wait_stderr(self, predicate, timeout=15.0, what="a line on standard error"):
        return wait_for(lambda: predicate(self.stderr_lines()), timeout=timeout, what=what)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        for r in self._readers:
            r.join(timeout=5)


class Dnsmasq:
    """A dnsmasq answering on address:53 from a hosts file that the test
    rewrites; reload() makes it read the file again. No caching, so every
    lookup reaches the file; stop() makes the server vanish."""

    def __init__(self, address, hosts_file):
        self.address = address
        self.proc = subprocess.Popen(
            ["dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
             "--addn-hosts=" + hosts_file, "--listen-address=" + address, "--bind-interfaces",
             "--port=53", "--cache-size=0", "--no-negcache", "--user=root", "--pid-file=",
             # Names not in the file do not exist (rather than a refused query).
             "--local=/#/"],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        wait_for(self._answers, timeout=10, what="dnsmasq to answer")

    def _answers(self):
        if self.proc.poll() is not None:
            raise AssertionError("dnsmasq ended: " + self.proc.stderr.read().decode(errors="replace"))
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            s.settimeout(0.2)
            # A query for "." type NS; any answer at all means the server is up.
            s.sendto(b"\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x01",
                     (self.address, 53))
            s.recvfrom(512)
            return True
        except OSError:
            return False
        finally:
            s.close()

    def reload(self):
        self.proc.send_signal(signal.SIGHUP)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


def dnsmasq_unavailable():
    if shutil.which("dnsmasq") is None and not os.path.exists("/usr/sbin/dnsmasq"):
        return "dnsmasq is not installed"
    return namespace_unavailable()


def module_directory(prefix):
    """A temporary directory for the whole test module, removed after its
    last test; called from setUpModule."""
    path = tempfile.mkdtemp(prefix=prefix)
    unittest.addModuleCleanup(shutil.rmtree, path, ignore_errors=True)
    return path


def other_lines(lines):
    """The lines of standard error other than the progress lines of writes."""
    return [line for line in lines if not line.startswith("Generating new nodefile ")]


class TestCase(unittest.TestCase):
    def setUp(self):
        if not BINARY:
            self.fail("TARNWATCH_BIN is not set")
        self.dir = TempDir()
        self.addCleanup(self.dir.cleanup)

    def output(self):
        """The text of the file the daemon writes, self.out, or None while
        there is none."""
        try:
            with open(self.out) as f:
                return f.read()
        except FileNotFoundError:
            return None

    @staticmethod
    def errors(stderr):
        """The lines of standard error other than the progress lines."""
        return other_lines(stderr.splitlines())

    def require_namespace(self):
        reason = namespace_unavailable()
        if reason:
            self.skipTest(reason)
