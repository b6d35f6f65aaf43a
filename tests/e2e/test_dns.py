"""The dns source through the system's real resolver, made deterministic by a
private mount namespace with its own hosts file and name-service settings."""

import socket

import harness
from harness import run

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
