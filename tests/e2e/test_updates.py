"""Whole updates as a proxy sees them: a real DNS server whose records change
between passes, output files replaced atomically and only on change, one
SIGHUP per update to the process of a PID file, one run of each post-update
command per update, and failures that never stop the loop."""

import os
import signal
import subprocess
import sys
import time

import harness
from harness import run, wait_for

# Distinct from the addresses other test modules use, so modules can run at once.
DNS_ADDRESS = "127.0.0.71"
DNS_ADDRESS_2 = "127.0.0.72"

LISTING = "{{range .List}}{{.Name}}:{{range .Nodes}} {{.IP}}{{end}}\n{{end}}{{if .Err}}error: {{.Err}}\n{{end}}"

# Counts SIGHUPs into a file; the test reads the count.
HUP_COUNTER = """
import signal, sys, time
count = 0
def hup(*_):
    global count
    count += 1
    with open(sys.argv[1] + ".new", "w") as f:
        f.write(str(count))
    import os
    os.replace(sys.argv[1] + ".new", sys.argv[1])
signal.signal(signal.SIGHUP, hup)
with open(sys.argv[2], "w") as f:
    f.write("%d\\n" % __import__("os").getpid())
while True:
    time.sleep(3600)
"""


class UpdatesTest(harness.TestCase):
    def setUp(self):
        super().setUp()
        reason = harness.dnsmasq_unavailable()
        if reason:
            self.skipTest(reason)
        self.records = self.dir.write("records", "10.0.0.1 api\n10.0.0.2 db\n")
        self.dns = harness.Dnsmasq(DNS_ADDRESS, self.records)
        self.addCleanup(self.dns.stop)
        resolv = self.dir.write("resolv.conf", "nameserver %s\noptions timeout:1 attempts:2\n" % DNS_ADDRESS)
        nsswitch = self.dir.write("nsswitch.conf", "hosts: dns\n")
        hosts = self.dir.write("hosts", "127.0.0.1 localhost\n")
        self.wrapper = harness.private_names(hosts=hosts, resolv_conf=resolv, nsswitch=nsswitch)
        self.template = self.dir.write("listing.tpl", LISTING)

    def set_records(self, text):
        self.dir.write("records", text)
        self.dns.reload()

    def start_hup_counter(self):
        counter = subprocess.Popen([sys.executable, "-c", HUP_COUNTER, self.dir / "hups", self.dir / "app.pid"])
        self.addCleanup(counter.kill)
        wait_for(lambda: os.path.exists(self.dir / "app.pid"), what="the PID file")
        return counter

    def hups(self):
        try:
            return int(self.dir.read("hups"))
        except FileNotFoundError:
            return 0

    def runs(self):
        try:
            return self.dir.read("runs").count("\n")
        except FileNotFoundError:
            return 0

    def test_updates_follow_the_records(self):
        self.start_hup_counter()
        out = self.dir / "nodes.cfg"
        daemon = harness.Daemon(
            ["dns", "--group", "api", "--group", "db", "--every", "200ms",
             "--nodefile", self.template + ":" + out,
             "--warnpid", self.dir / "app.pid",
             "--postupdate", "sh -c 'echo run >> \"$0\"' " + self.dir / "runs"],
            wrapper=self.wrapper)
        self.addCleanup(daemon.stop)

        def settled(content, updates):
            wait_for(lambda: os.path.exists(out) and self.dir.read("nodes.cfg") == content
                     and self.runs() == updates and self.hups() == updates,
                     what="output %r after %d updates" % (content, updates))
            return os.stat(out)

        first = settled("api: 10.0.0.1\ndb: 10.0.0.2\n", 1)
        self.assertFalse(os.path.exists(out + ".tmp"))
        # Unchanged passes do nothing at all.
        time.sleep(1.2)
        self.assertEqual((self.runs(), self.hups()), (1, 1))
        self.assertEqual(os.stat(out).st_ino, first.st_ino)
        self.assertEqual(os.stat(out).st_mtime_ns, first.st_mtime_ns)

        self.set_records("10.0.0.1 api\n10.0.0.3 api\n10.0.0.2 db\n")
        second = settled("api: 10.0.0.1 10.0.0.3\ndb: 10.0.0.2\n", 2)
        self.assertNotEqual(second.st_ino, first.st_ino, "the file is replaced by a rename")

        self.set_records("10.0.0.3 api\n")
        settled("api: 10.0.0.3\ndb:\n", 3)

        generating = [l for l in daemon.stderr_lines() if l.startswith("Generating new nodefile " + out + " (")]
        running = [l for l in daemon.stderr_lines() if l.startswith("Running sh -c")]
        self.assertEqual((len(generating), len(running)), (3, 3), daemon.stderr_lines())
        self.assertIsNone(daemon.proc.poll())

    def test_failures_are_reported_and_the_loop_goes_on(self):
        out = self.dir / "nodes.cfg"
        daemon = harness.Daemon(
            ["dns", "--group", "api", "--every", "200ms",
             "--nodefile", self.template + ":" + out,
             "--nodefile", os.path.join(self.dir / "no-such-dir", "x.cfg"),
             "--warnpid", self.dir / "missing.pid",
             "--postupdate", "sh -c 'exit 2'"],
            wrapper=self.wrapper)
        self.addCleanup(daemon.stop)
        wait_for(lambda: os.path.exists(out), what="the good output")
        expected = [
            "open %s.tmp: no such file or directory\n" % os.path.join(self.dir / "no-such-dir", "x.cfg"),
            "open %s: no such file or directory\n" % (self.dir / "missing.pid"),
            "not all signals could be sent\n",
            "execute cmd \"sh -c 'exit 2'\": exit status 2\n",
        ]
        daemon.wait_stderr(lambda lines: all(e in lines for e in expected), what="the failure lines")
        self.set_records("10.0.0.9 api\n")
        wait_for(lambda: self.dir.read("nodes.cfg") == "api: 10.0.0.9\n", what="the next update")
        self.assertIsNone(daemon.proc.poll())


class OnceTest(harness.TestCase):
    def setUp(self):
        super().setUp()
        self.require_namespace()
        hosts = self.dir.write("hosts", "10.0.0.1 api\n2001:db8::2 api\n")
        nsswitch = self.dir.write("nsswitch.conf", "hosts: files\n")
        self.wrapper = harness.private_names(hosts=hosts, nsswitch=nsswitch)

    def test_standard_output_with_the_built_in_template(self):
        status, out, err = run(["dns", "--group", "api", "--group", "none", "--once"], wrapper=self.wrapper)
        self.assertEqual(status, 0, err)
        self.assertEqual(err, "")
        lines = out.split("\n")
        self.assertEqual(lines[0], "#BEGIN")
        self.assertRegex(lines[1], r"^# this was generated at: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d+)? "
                                   r"[+-]\d{4} \S+ m=\+\d+\.\d{9}$")
        self.assertEqual(lines[2], '# using command: "%s dns --group api --group none --once"' % harness.BINARY)
        self.assertEqual(lines[3:], ["", "[api]", "10.0.0.1 = http://10.0.0.1:80",
                                     "2001:db8::2 = http://[2001:db8::2]:80", "", "[none]",
                                     "# this cluster is empty", "", "#END", ""])

    def test_exit_status_reflects_failures(self):
        cases = [
            (["--postupdate", "true"], 0),
            (["--postupdate", "false"], 1),
            (["--nodefile", os.path.join(self.dir / "missing-dir", "out")], 1),
            (["--warnpid", self.dir / "missing.pid"], 1),
        ]
        for extra, status in cases:
            with self.subTest(extra=extra):
                got, _, err = run(["dns", "--group", "api", "--once", "--nodefile", self.dir / "ok"] + extra,
                                  wrapper=self.wrapper)
                self.assertEqual(got, status, err)


class ResolverOutageTest(harness.TestCase):
    """A DNS server that goes away is an error of the pass, shown in the
    outputs; when it comes back the outputs show the groups again."""

    def setUp(self):
        super().setUp()
        reason = harness.dnsmasq_unavailable()
        if reason:
            self.skipTest(reason)
        self.records = self.dir.write("records", "10.0.0.1 api\n")
        resolv = self.dir.write("resolv.conf", "nameserver %s\noptions timeout:1 attempts:1\n" % DNS_ADDRESS_2)
        nsswitch = self.dir.write("nsswitch.conf", "hosts: dns\n")
        self.wrapper = harness.private_names(resolv_conf=resolv, nsswitch=nsswitch)
        self.template = self.dir.write("listing.tpl", LISTING)

    def test_outage_and_recovery(self):
        dns = harness.Dnsmasq(DNS_ADDRESS_2, self.records)
        out = self.dir / "nodes.cfg"
        daemon = harness.Daemon(["dns", "--group", "api", "--every", "200ms", "--nodefile",
                                 self.template + ":" + out], wrapper=self.wrapper)
        self.addCleanup(daemon.stop)
        wait_for(lambda: os.path.exists(out) and self.dir.read("nodes.cfg") == "api: 10.0.0.1\n",
                 what="the first output")
        dns.stop()
        failure = "lookup api: temporary failure in name resolution"
        wait_for(lambda: self.dir.read("nodes.cfg") == "api:\nerror: %s\n" % failure, what="the error output")
        daemon.wait_stderr(lambda lines: failure + "\n" in lines, what="the error on standard error")
        dns = harness.Dnsmasq(DNS_ADDRESS_2, self.records)
        self.addCleanup(dns.stop)
        wait_for(lambda: self.dir.read("nodes.cfg") == "api: 10.0.0.1\n", what="the recovered output")
        self.assertIsNone(daemon.proc.poll())
