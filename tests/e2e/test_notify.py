"""Readiness and stopping as a service manager sees them on NOTIFY_SOCKET."""

import os
import socket

import harness
from harness import run


class NotifyTest(harness.TestCase):
    def listen(self, name):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.addCleanup(s.close)
        s.bind("\0" + name[1:] if name.startswith("@") else name)
        s.settimeout(0)
        return s

    def datagrams(self, s):
        out = []
        while True:
            try:
                out.append(s.recv(256).decode())
            except BlockingIOError:
                return out

    def test_ready_and_stopping_on_path_and_abstract_sockets(self):
        for name in [self.dir / "notify.sock", "@tarnwatch-e2e-%d" % os.getpid()]:
            with self.subTest(name=name):
                s = self.listen(name)
                env = dict(os.environ, NOTIFY_SOCKET=name)
                status, out, err = run(["dns", "--group", "127.0.0.1", "--once", "--nodefile",
                                        self.dir / "out"], env=env)
                self.assertEqual(status, 0, err)
                self.assertEqual(self.datagrams(s), ["READY=1", "STOPPING=1"])

    def test_nothing_is_sent_when_start_up_fails(self):
        name = self.dir / "notify.sock"
        s = self.listen(name)
        status, _, err = run(["dns", "--bogus"], env=dict(os.environ, NOTIFY_SOCKET=name))
        self.assertEqual(status, 1)
        self.assertEqual(self.datagrams(s), [])

    def test_connect_failure_is_reported_and_ignored(self):
        name = self.dir / "nobody-listens"
        status, _, err = run(["dns", "--group", "127.0.0.1", "--once", "--nodefile", self.dir / "out"],
                             env=dict(os.environ, NOTIFY_SOCKET=name))
        self.assertEqual(status, 0)
        message = ("failed to connect to NOTIFY_SOCKET %s (dial unixgram %s: connect: no such file or "
                   "directory)" % (name, name))
        # Written without a line end, so the next message continues the line.
        self.assertTrue(err.startswith(message + "Generating new nodefile "), err)
        self.assertTrue(err.endswith(message), err)
