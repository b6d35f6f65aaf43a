"""The dns source through the system's real resolver, made deterministic by a
private mount namespace with its own hosts file and name-service settings."""

import os
import socket

import harness
from harness import run, wait_for

# Distinct from the addresses other test modules use, so modules can run at once.
DNS_ADDRESS = "127.0.0.73"

# A template that shows the groups and nodes but not the time stamp.
LISTING = "{{range .List}}{{.Name}}:{{range .Nodes}} {{.Name}}={{.IP}}:{{.Port}}{{end}}\n{{end}}" \
          "{{if .Err}}error: {{.Err}}\n{{end}}"

HOSTS = """127.0.0.1 localhost
10.0.0.1 api
2001:db8::1 api
10.0.0.2 db
127.0.0.1 self
"""


class DNSSourceTest(harness.TestCase):
    def setUp(self):
        super().setUp()
        self.require_namespace()
        self.hosts = self.dir.write("hosts", HOSTS)
        self.files_only = self.dir.write("nsswitch.conf", "hosts: files\n")
        self.template = self.dir.write("listing.tpl", LISTING)

    def once(self, *args, resolv_conf=None, nsswitch=None):
        wrapper = harness.private_names(hosts=self.hosts, resolv_conf=resolv_conf,
                                        nsswitch=nsswitch or self.files_only)
        return run(["dns", "--once", "--nodefile", self.template + ":" + (self.dir / "out")] + list(args),
                   wrapper=wrapper)

    def test_groups_from_the_hosts_file(self):
        cases = [
            ([], "api: 10.0.0.1=10.0.0.1:80 2001:db8::1=2001:db8::1:80\ndb: 10.0.0.2=10.0.0.2:80\n"
                 "missing:\n"),
            (["--ipv4"], "api: 10.0.0.1=10.0.0.1:80\ndb: 10.0.0.2=10.0.0.2:80\nmissing:\n"),
            (["--ipv6"], "api: 2001:db8::1=2001:db8::1:80\ndb:\nmissing:\n"),
            (["--proto", "https"], "api: 10.0.0.1=10.0.0.1:443 2001:db8::1=2001:db8::1:443\n"
                                   "db: 10.0.0.2=10.0.0.2:443\nmissing:\n"),
        ]
        for extra, expected in cases:
            with self.subTest(extra=extra):
                status, out, err = self.once("--group", "missing", "--group", "db", "--group", "api", *extra)
                self.assertEqual(status, 0, err)
                self.assertEqual(self.dir.read("out"), expected)

    def test_local_node_takes_the_host_name(self):
        host = socket.gethostname()
        status, _, err = self.once("--group", "self", "--group", "db")
        self.assertEqual(status, 0, err)
        self.assertEqual(self.dir.read("out"), "db: 10.0.0.2=10.0.0.2:80\nself: %s=127.0.0.1:80\n" % host)
        status, _, err = self.once("--group", "self", "--no-hostname")
        self.assertEqual(self.dir.read("out"), "self: 127.0.0.1=127.0.0.1:80\n")

    def test_a_name_that_does_not_exist_is_an_empty_group_not_an_error(self):
        status, out, err = self.once("--group", "nowhere", "--group", "db")
        self.assertEqual((status, err.count("lookup")), (0, 0), err)
        self.assertEqual(self.dir.read("out"), "db: 10.0.0.2=10.0.0.2:80\nnowhere:\n")

    def test_a_resolver_that_does_not_answer_is_reported(self):
        # Nothing listens on this loopback address; one try of one second.
        resolv = self.dir.write("resolv.conf", "nameserver 127.0.0.79\noptions timeout:1 attempts:1\n")
        dns_only = self.dir.write("nsswitch-dns.conf", "hosts: dns\n")
        status, out, err = self.once("--group", "zeta.example", "--group", "alpha.example",
                                     resolv_conf=resolv, nsswitch=dns_only)
        self.assertEqual(status, 1)
        # One line per failed name, in command-line order.
        expected = ("lookup zeta.example: temporary failure in name resolution\n"
                    "lookup alpha.example: temporary failure in name resolution")
        self.assertIn(expected + "\n", err)
        self.assertEqual(self.dir.read("out"), "alpha.example:\nzeta.example:\nerror: " + expected + "\n")

    def test_a_running_daemon_sees_the_hosts_file_change(self):
        out = self.dir / "out"
        daemon = harness.Daemon(["dns", "--group", "api", "--group", "db", "--every", "200ms", "--no-hostname",
                                 "--nodefile", self.template + ":" + out],
                                wrapper=harness.private_names(hosts=self.hosts, nsswitch=self.files_only))
        self.addCleanup(daemon.stop)

        def settled(content):
            wait_for(lambda: os.path.exists(out) and self.dir.read("out") == content, what="output %r" % content)

        settled("api: 10.0.0.1=10.0.0.1:80 2001:db8::1=2001:db8::1:80\ndb: 10.0.0.2=10.0.0.2:80\n")
        # Rewritten in place with the same length: only its time tells.
        self.dir.write("hosts", HOSTS.replace("10.0.0.2 db", "10.0.0.3 db"))
        settled("api: 10.0.0.1=10.0.0.1:80 2001:db8::1=2001:db8::1:80\ndb: 10.0.0.3=10.0.0.3:80\n")
        self.dir.write("hosts", "10.0.0.4 DB\n")
        settled("api:\ndb: 10.0.0.4=10.0.0.4:80\n")


class DNSServerTest(harness.TestCase):
    """The same source with a real DNS server (dnsmasq) beside the hosts file."""

    def setUp(self):
        super().setUp()
        reason = harness.dnsmasq_unavailable()
        if reason:
            self.skipTest(reason)
        self.template = self.dir.write("listing.tpl", LISTING)
        self.resolv = self.dir.write("resolv.conf", "nameserver %s\noptions timeout:1 attempts:2\n" % DNS_ADDRESS)

    def serve(self, records):
        dns = harness.Dnsmasq(DNS_ADDRESS, self.dir.write("records", records))
        self.addCleanup(dns.stop)

    def once(self, nsswitch, hosts, *args):
        wrapper = harness.private_names(hosts=self.dir.write("hosts", hosts), resolv_conf=self.resolv,
                                        nsswitch=self.dir.write("nsswitch.conf", nsswitch))
        status, _, err = run(["dns", "--once", "--no-hostname", "--nodefile", self.template + ":" + (self.dir / "out")]
                             + list(args), wrapper=wrapper)
        return status, err, self.dir.read("out")

    def test_the_sources_are_asked_in_the_order_of_nsswitch(self):
        self.serve("10.0.0.8 api\nfd00::8 api\n10.0.0.9 dns-only\n")
        hosts = "10.0.0.1 api\n10.0.0.2 file-only\n"
        groups = ["--group", "api", "--group", "dns-only", "--group", "file-only", "--group", "nowhere"]
        cases = [
            ("hosts: files dns\n", "api: 10.0.0.1=10.0.0.1:80\n"),
            ("hosts: dns files\n", "api: 10.0.0.8=10.0.0.8:80 fd00::8=fd00::8:80\n"),
            ("hosts: files mdns4_minimal [NOTFOUND=return] dns myhostname\n", "api: 10.0.0.1=10.0.0.1:80\n"),
        ]
        for nsswitch, api in cases:
            with self.subTest(nsswitch=nsswitch):
                status, err, out = self.once(nsswitch, hosts, *groups)
                self.assertEqual((status, err.count("lookup")), (0, 0), err)
                self.assertEqual(out, api + "dns-only: 10.0.0.9=10.0.0.9:80\nfile-only: 10.0.0.2=10.0.0.2:80\n"
                                            "nowhere:\n")

    def test_a_thousand_names_in_one_pass(self):
        # Far more queries than a small server's socket buffer holds at once:
        # none may be dropped and wait for a time-out.
        count = 1000
        self.serve("".join("10.%d.%d.1 svc%d\nfd00::%x svc%d\n" % (i // 256, i % 256, i, i + 1, i)
                           for i in range(count)))
        groups = [a for i in range(count) for a in ("--group", "svc%d" % i)]
        status, err, out = self.once("hosts: dns\n", "", *groups)
        self.assertEqual(status, 0, err)
        lines = out.splitlines()
        self.assertEqual(len(lines), count)
        self.assertIn("svc999: 10.3.231.1=10.3.231.1:80 fd00::3e8=fd00::3e8:80", lines)
        self.assertTrue(all(line.count("=") == 2 for line in lines), out)
