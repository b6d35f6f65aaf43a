"""The k8s source against a fake API server over real TLS on loopback: the
listing and how Endpoints objects become groups, the watch stream event by
event, relisting when a watch ends, the token read before every request,
start-up checks, certificate checks and the text of a refused request."""

import json
import os
import shutil
import socket
import subprocess
import tempfile

import fake_k8s
import harness
from fake_k8s import Reply, address, endpoints, event_line, subset
from harness import run, wait_for

# Shows the groups, their nodes and the error, but not the time stamp.
LISTING = "{{range .List}}{{.Name}}:{{range .Nodes}} {{.Name}}={{.IP}}:{{.Port}}{{end}}\n{{end}}" \
          "{{if .Err}}error: {{.Err}}\n{{end}}"

EVERY = 0.3  # seconds between two listings, given as --every
HOST = socket.gethostname()

_pki_dir = None
PKI = None


def setUpModule():
    global _pki_dir, PKI
    _pki_dir = tempfile.mkdtemp(prefix="tarnwatch-k8s-pki-")
    PKI = fake_k8s.PKI(_pki_dir)


def tearDownModule():
    shutil.rmtree(_pki_dir, ignore_errors=True)


def web(*pods):
    """An object "web" with one pod per name, at 10.0.0.1, 10.0.0.2, ..."""
    return endpoints("web", [subset([address("10.0.0.%d" % (i + 1), pod) for i, pod in enumerate(pods)],
                                    [(80, "TCP")])])


def db(*pods):
    return endpoints("db", [subset([address("10.0.1.%d" % (i + 1), pod) for i, pod in enumerate(pods)],
                                   [(80, "TCP")])])


def group(name, *nodes):
    """One line of the listing; nodes are "name=ip:port" texts, put in the
    order of their names as the daemon sorts them."""
    return name + ":" + "".join(" " + n for n in sorted(nodes, key=lambda n: n.split("=")[0])) + "\n"


class K8sTestCase(harness.TestCase):
    def setUp(self):
        super().setUp()
        self.template = self.dir.write("listing.tpl", LISTING)
        self.out = self.dir / "out"

    def serve(self, items=(), cert=None, **kwargs):
        fake = fake_k8s.FakeK8s(cert or PKI.server, items=items, **kwargs)
        self.addCleanup(fake.close)
        self.options = fake_k8s.write_credentials(self.dir.path, fake, PKI.ca_cert)
        return fake

    def args(self, *extra, **options):
        """The command line for the served namespace; options replace the
        credential options (server="..." for --server, and so on)."""
        opts = dict(self.options)
        for name, value in options.items():
            opts["--" + name] = value
        args = ["k8s", "--nodefile", self.template + ":" + self.out, "--every", "%dms" % (EVERY * 1000)]
        for name, value in opts.items():
            args += [name, value]
        return args + list(extra)

    def once(self, *extra, **options):
        return run(self.args("--once", *extra, **options), timeout=20)

    def start(self, *extra, **options):
        daemon = harness.Daemon(self.args(*extra, **options))
        self.addCleanup(daemon.stop)
        return daemon

    def wait_output(self, expected, timeout=15):
        try:
            wait_for(lambda: self.output() == expected, timeout=timeout, what="the output")
        except AssertionError:
            self.assertEqual(self.output(), expected)

    @staticmethod
    def writes(daemon):
        return sum(1 for line in daemon.stderr_lines() if line.startswith("Generating new nodefile "))

    def assert_writes(self, daemon, count):
        """Exactly count outputs were written. The line on standard error
        comes before its write, but is collected a moment later."""
        try:
            wait_for(lambda: self.writes(daemon) >= count, timeout=5, what="the lines on standard error")
        except AssertionError:
            pass
        self.assertEqual(self.writes(daemon), count, daemon.stderr_lines())

    @staticmethod
    def other_lines(daemon):
        return harness.other_lines(daemon.stderr_lines())

    def assert_paced(self, requests):
        """Each listing started at least about one interval after the one
        before (the first request of a connection also pays its handshake)."""
        times = [r.time for r in requests]
        gaps = [round(b - a, 3) for a, b in zip(times, times[1:])]
        self.assertTrue(all(gap >= EVERY * 0.75 for gap in gaps), "gaps between listings: %s" % gaps)


class GroupBuildingTest(K8sTestCase):
    """One listing through --once: which subsets, ports and addresses give
    nodes, and which groups are kept."""

    ITEMS = [
        # Ports 53/UDP, 81/TCP, 82/TCP, then a second subset with 82/TCP only.
        endpoints("multi", [
            subset([address("10.1.0.1", "m1"), address("10.1.0.2")], [(53, "UDP"), (81, "TCP"), (82, "TCP")]),
            subset([address("10.1.0.3", "m3")], [(82, "TCP")]),
        ]),
        endpoints("dns", [subset([address("10.2.0.1", "dns-0")], [(53, "UDP")])]),
        # Only "TCP" in capitals names the protocol.
        endpoints("lower", [subset([address("10.3.0.1", "l0")], [(80, "tcp"), (80, ""), (80, "SCTP")])]),
        endpoints("http", [subset([
            address("10.4.0.1", "h1"),
            address("not-an-ip", "bad"),
            address("10.4.0.256", "bad2"),
            address("2001:db8:0:0:0:0:0:1"),  # no targetRef: named by its canonical text
            address("10.4.0.2", ""),
            address("fe80::1%eth0", "zoned"),
        ], [(80, "TCP")])]),
        endpoints("tls", [subset([address("10.5.0.1", "t1")], [(443, "TCP")])]),
        endpoints("noaddr", [subset([], [(80, "TCP")]), {"ports": [{"port": 80, "protocol": "TCP"}]}]),
        endpoints("nosubsets", None),
        endpoints("unwanted", [subset([address("10.6.0.1", HOST)], [(80, "TCP")])]),
    ]
    GROUPS = ["tls", "nosubsets", "noaddr", "multi", "missing", "lower", "http", "dns"]

    def test_ports_addresses_and_families(self):
        self.serve(self.ITEMS)
        none = "dns:\nhttp:\nlower:\nmissing:\nmulti:\nnoaddr:\nnosubsets:\ntls:\n"
        http80 = "http: 10.4.0.2=10.4.0.2:80 2001:db8::1=2001:db8::1:80 h1=10.4.0.1:80\n"
        cases = [
            ([], none.replace("http:\n", http80)),
            (["--port", "0"], none.replace("http:\n", http80)
             .replace("multi:\n", "multi: 10.1.0.2=10.1.0.2:81 m1=10.1.0.1:81 m3=10.1.0.3:82\n")
             .replace("tls:\n", "tls: t1=10.5.0.1:443\n")),
            (["--port", "82"], none.replace("multi:\n", "multi: 10.1.0.2=10.1.0.2:82 m1=10.1.0.1:82 m3=10.1.0.3:82\n")),
            (["--port", "83"], none),
            # 53 is only offered over UDP.
            (["--port", "53"], none),
            (["--proto", "https"], none.replace("tls:\n", "tls: t1=10.5.0.1:443\n")),
            (["--ipv4"], none.replace("http:\n", "http: 10.4.0.2=10.4.0.2:80 h1=10.4.0.1:80\n")),
            (["--ipv6"], none.replace("http:\n", "http: 2001:db8::1=2001:db8::1:80\n")),
        ]
        groups = [arg for name in self.GROUPS for arg in ("--group", name)]
        for extra, expected in cases:
            with self.subTest(extra=extra):
                status, _, err = self.once(*groups, *extra)
                self.assertEqual(status, 0, err)
                # Sorted by group name, then by node name.
                self.assertEqual(self.output(), expected)

    def test_protocol_is_given_to_every_node(self):
        self.serve(self.ITEMS)
        tpl = self.dir.write("proto.tpl", "{{range .List}}{{range .Nodes}}{{.Name}} {{.Proto}}\n{{end}}{{end}}")
        cases = [
            ("http", "10.4.0.2 http\n2001:db8::1 http\nh1 http\n"),
            ("https", "t1 https\n"),
            # Any protocol but http looks for port 443.
            ("tcp", "t1 tcp\n"),
        ]
        for proto, expected in cases:
            with self.subTest(proto=proto):
                status, _, err = run(self.args("--once", "--proto", proto, "--group", "tls", "--group", "http",
                                               "--nodefile", tpl + ":" + (self.dir / "proto")), timeout=20)
                self.assertEqual(status, 0, err)
                with open(self.dir / "proto") as f:
                    self.assertEqual(f.read(), expected)

    def test_without_group_objects_listing_this_host_are_kept(self):
        fake = self.serve([
            endpoints("mine", [subset([address("10.7.0.1", "other-pod"), address("10.7.0.2", HOST)],
                                      [(80, "TCP")])]),
            endpoints("elsewhere", [subset([address("10.7.1.1", "pod-1")], [(80, "TCP")])]),
            # The host's name on a port that is not used does not count.
            endpoints("wrongport", [subset([address("10.7.2.1", HOST)], [(8080, "TCP")])]),
            endpoints("upper", [subset([address("10.7.3.1", HOST.upper() + "X")], [(80, "TCP")])]),
        ])
        status, _, err = self.once()
        self.assertEqual(status, 0, err)
        self.assertEqual(self.output(), group("mine", HOST + "=10.7.0.2:80", "other-pod=10.7.0.1:80"))

        # With --group the host's name plays no part.
        status, _, err = self.once("--group", "elsewhere")
        self.assertEqual(self.output(), "elsewhere: pod-1=10.7.1.1:80\n")

        # Nothing lists the host: no group, which is what the daemon starts
        # from, so nothing is written.
        fake.objects.pop("mine")
        os.unlink(self.out)
        status, _, err = self.once()
        self.assertEqual((status, self.output(), err), (0, None, ""))

    def test_captured_payloads(self):
        # A list captured from a real cluster, and an object with every field
        # of the API filled (its address and protocol are placeholders).
        fake = self.serve(namespace="greg-test")
        fake.serve_list_file(fake_k8s.fixture("endpointslist-greg-test.json"))
        status, _, err = self.once("--port", "8080", "--group", "auth", "--group", "accounts",
                                   "--group", "empty-subset")
        self.assertEqual(status, 0, err)
        self.assertEqual(self.output(), "accounts: accounts-h5zht=10.248.9.109:8080\n"
                                        "auth: auth-54q3e=10.248.4.134:8080\nempty-subset:\n")

        with open(fake_k8s.fixture("core.v1.Endpoints.json")) as f:
            full = f.read()
        fake.raw_list = ('{"kind":"EndpointsList","apiVersion":"v1","metadata":{"resourceVersion":"5"},'
                         '"items":[%s]}' % full).encode()
        status, _, err = self.once("--port", "0", "--group", "nameValue")
        self.assertEqual((status, self.output()), (0, "nameValue:\n"), err)


class WatchTest(K8sTestCase):
    """A running daemon follows the watch stream: every handled event hands
    an answer over, and the output changes only when the kept groups do."""

    def test_events_change_the_kept_groups(self):
        fake = self.serve([web("web-a", "web-b"), db("db-0"), endpoints("noise", [])])
        daemon = self.start("--group", "web", "--group", "db", "--group", "fresh")
        self.wait_output("db: db-0=10.0.1.1:80\nfresh:\nweb: web-a=10.0.0.1:80 web-b=10.0.0.2:80\n")
        wait_for(fake.watching, what="the watch")
        watch = fake.watches()[0]
        self.assertEqual(watch.query, "watch=True&resourceVersion=%d" % fake.resource_version)
        self.assertEqual(watch.authorization, "bearer t0ken")

        steps = [
            ("ADDED", endpoints("fresh", [subset([address("10.0.2.1", "fresh-0"),
                                                  address("2001:db8::2", "fresh-1")], [(80, "TCP")])]),
             "db: db-0=10.0.1.1:80\nfresh: fresh-0=10.0.2.1:80 fresh-1=2001:db8::2:80\n"
             "web: web-a=10.0.0.1:80 web-b=10.0.0.2:80\n"),
            ("MODIFIED", web("web-a", "web-c"),
             "db: db-0=10.0.1.1:80\nfresh: fresh-0=10.0.2.1:80 fresh-1=2001:db8::2:80\n"
             "web: web-a=10.0.0.1:80 web-c=10.0.0.2:80\n"),
            # A deleted object's group stays, empty, while it is asked for.
            ("DELETED", db("db-0"),
             "db:\nfresh: fresh-0=10.0.2.1:80 fresh-1=2001:db8::2:80\nweb: web-a=10.0.0.1:80 web-c=10.0.0.2:80\n"),
            ("ADDED", db("db-1", "db-2"),
             "db: db-1=10.0.1.1:80 db-2=10.0.1.2:80\nfresh: fresh-0=10.0.2.1:80 fresh-1=2001:db8::2:80\n"
             "web: web-a=10.0.0.1:80 web-c=10.0.0.2:80\n"),
        ]
        for written, (kind, obj, expected) in enumerate(steps, start=2):
            with self.subTest(kind=kind, name=obj["metadata"]["name"]):
                fake.apply(kind, obj)
                self.wait_output(expected)
                self.assert_writes(daemon, written)

        # None of these rewrites the output: an ERROR event is skipped, an
        # object that is not asked for is dropped, and an event that leaves
        # the nodes as they were changes nothing. The event after them shows
        # that they were all read, on the same stream.
        with open(fake_k8s.fixture("watch-error-events.jsonl"), "rb") as f:
            for line in f:
                fake.send_raw(line)
        fake.apply("MODIFIED", endpoints("noise", [subset([address("10.9.0.1", HOST)], [(80, "TCP")])]))
        fake.apply("DELETED", endpoints("noise", []))
        fake.apply("MODIFIED", web("web-a", "web-c"))
        fake.send_event("BOOKMARK", endpoints("web", []))
        fake.apply("MODIFIED", web("web-c"))
        self.wait_output("db: db-1=10.0.1.1:80 db-2=10.0.1.2:80\nfresh: fresh-0=10.0.2.1:80 fresh-1=2001:db8::2:80\n"
                         "web: web-c=10.0.0.1:80\n")
        self.assert_writes(daemon, len(steps) + 2)

        self.assertEqual((len(fake.lists()), len(fake.watches())), (1, 1), fake.recorded())
        self.assertEqual(self.other_lines(daemon), [])

    def test_without_group_the_host_decides(self):
        fake = self.serve([
            endpoints("mine", [subset([address("10.0.0.1", HOST), address("10.0.0.2", "peer")], [(80, "TCP")])]),
            endpoints("other", [subset([address("10.0.1.1", "pod")], [(80, "TCP")])]),
        ])
        daemon = self.start()
        mine = group("mine", HOST + "=10.0.0.1:80", "peer=10.0.0.2:80")
        other = group("other", HOST + "=10.0.1.2:80", "pod=10.0.1.1:80")
        third = group("third", HOST + "=10.0.3.1:80")
        self.wait_output(mine)
        steps = [
            ("MODIFIED", endpoints("other", [subset([address("10.0.1.1", "pod"), address("10.0.1.2", HOST)],
                                                    [(80, "TCP")])]), mine + other),
            # The host's node moves away: the group is dropped.
            ("MODIFIED", endpoints("mine", [subset([address("10.0.0.2", "peer")], [(80, "TCP")])]), other),
            ("ADDED", endpoints("third", [subset([address("10.0.3.1", HOST)], [(80, "TCP")])]), other + third),
            # A deleted object disappears.
            ("DELETED", endpoints("other", []), third),
            ("DELETED", endpoints("third", []), ""),
        ]
        for kind, obj, expected in steps:
            with self.subTest(kind=kind, name=obj["metadata"]["name"]):
                fake.apply(kind, obj)
                self.wait_output(expected)
        self.assertEqual(len(fake.lists()), 1)
        self.assert_writes(daemon, 1 + len(steps))

    def test_ipv4_holds_for_events(self):
        fake = self.serve([endpoints("web", [subset([address("10.0.0.1", "a"), address("2001:db8::1", "b")],
                                                    [(80, "TCP")])])])
        daemon = self.start("--ipv4", "--group", "web")
        self.wait_output("web: a=10.0.0.1:80\n")
        fake.apply("MODIFIED", endpoints("web", [subset([address("10.0.0.1", "a"), address("2001:db8::1", "b"),
                                                         address("2001:db8::3", "c")], [(80, "TCP")])]))
        fake.apply("MODIFIED", endpoints("web", [subset([address("2001:db8::1", "b"), address("10.0.0.4", "d")],
                                                        [(80, "TCP")])]))
        self.wait_output("web: d=10.0.0.4:80\n")
        # The event that added only an IPv6 node changed nothing.
        self.assert_writes(daemon, 2)

    def test_captured_watch_events(self):
        fake = self.serve()
        daemon = self.start("--port", "0", "--group", "io", "--group", "kubernetes", "--group", "kube-dns")
        self.wait_output("io:\nkube-dns:\nkubernetes:\n")
        expected = [
            "io: io-42wnm=10.248.2.8:4140 io-7oj63=10.248.8.8:4140 io-csb9m=10.248.7.10:4140\n"
            "kube-dns:\nkubernetes:\n",
            "io: io-42wnm=10.248.2.8:4140 io-7oj63=10.248.8.8:4140 io-csb9m=10.248.7.10:4140\n"
            "kube-dns:\nkubernetes: 104.154.78.240=104.154.78.240:443\n",
            "io: io-42wnm=10.248.2.8:4140 io-7oj63=10.248.8.8:4140 io-csb9m=10.248.7.10:4140\n"
            "kube-dns: kube-dns-v8-9ei0c=10.248.3.3:53\nkubernetes: 104.154.78.240=104.154.78.240:443\n",
            "io:\nkube-dns: kube-dns-v8-9ei0c=10.248.3.3:53\nkubernetes: 104.154.78.240=104.154.78.240:443\n",
        ]
        with open(fake_k8s.fixture("watch-events-endpoints-2015.jsonl"), "rb") as f:
            lines = f.readlines()
        self.assertEqual(len(lines), len(expected))
        for line, text in zip(lines, expected):
            fake.send_raw(line)
            self.wait_output(text)
        self.assert_writes(daemon, 1 + len(expected))


class RelistTest(K8sTestCase):
    """When a watch ends, the next listing comes one interval after the
    previous one started, and its result replaces everything."""

    def test_every_way_a_watch_ends(self):
        changed = web("web-x")  # what an event that must not be applied would say
        endings = [
            ("a complete event without its line feed, then the end of the stream",
             [event_line("MODIFIED", changed)[:-1], fake_k8s.END]),
            ("the connection is dropped inside a line", [event_line("MODIFIED", changed)[:50], fake_k8s.DROP]),
            ("the stream ends", [fake_k8s.END]),
            ("a line that is not JSON", [b"<html>bad gateway</html>\n"]),
            ("an empty line", [b"\n"]),
            ("two documents on one line",
             [event_line("MODIFIED", changed)[:-1] + event_line("MODIFIED", changed)]),
        ]
        for what, items in endings:
            with self.subTest(what):
                fake = self.serve([web("web-a")])
                daemon = self.start("--group", "web")
                self.wait_output("web: web-a=10.0.0.1:80\n")
                # Changed without an event: only a new listing can show it.
                fake.store(web("web-y"))
                for item in items:
                    fake.push(item)
                self.wait_output("web: web-y=10.0.0.1:80\n")
                lists = fake.lists()
                self.assertEqual(len(lists), 2)
                self.assert_paced(lists)
                self.assert_writes(daemon, 2)
                wait_for(lambda: len(fake.watches()) == 2, what="the second watch")
                self.assertEqual(fake.watches()[1].query, "watch=True&resourceVersion=%d" % fake.resource_version)
                self.assertEqual(self.other_lines(daemon), [])
                daemon.stop()

    def test_a_refused_watch_falls_back_to_listing_at_the_interval(self):
        fake = self.serve([web("web-a")])
        fake.watch_fault = Reply.status(403, "Forbidden", 'endpoints is forbidden: User "system:serviceaccount:'
                                        'default:default" cannot watch resource "endpoints"')
        daemon = self.start("--group", "web")
        self.wait_output("web: web-a=10.0.0.1:80\n")
        wait_for(lambda: len(fake.lists()) >= 4, what="four listings")
        self.assert_paced(fake.lists())
        # Listing and watch alternate.
        kinds = [r.kind for r in fake.recorded()]
        self.assertEqual(kinds[:7], ["list", "watch"] * 3 + ["list"])
        # Unchanged listings rewrite nothing, and the refusal is no error.
        self.assert_writes(daemon, 1)
        self.assertEqual(self.other_lines(daemon), [])
        # Changes still arrive, one listing later.
        fake.store(web("web-a", "web-b"))
        self.wait_output("web: web-a=10.0.0.1:80 web-b=10.0.0.2:80\n")

    def test_failed_listings_repeat_at_the_interval(self):
        fake = self.serve([web("web-a")])
        fake.list_fault = Reply.status(500, "InternalError", "etcdserver: request timed out")
        daemon = self.start("--group", "web", "--group", "db")
        wait_for(lambda: self.writes(daemon) >= 3, what="three error answers")
        self.assertTrue(self.output().startswith("db:\nweb:\nerror: Instead of 200, server replied with 500:\n"),
                        self.output())
        lists = fake.lists()
        self.assert_paced(lists)
        # No watch follows a failed listing.
        self.assertEqual(fake.watches(), [])
        fake.list_fault = None
        self.wait_output("db:\nweb: web-a=10.0.0.1:80\n")
        # Each failure was printed.
        errors = [line for line in self.other_lines(daemon) if line.startswith("Instead of 200")]
        self.assertGreaterEqual(len(errors), 3)

    def test_a_watch_that_cannot_be_opened_reports_with_the_listed_groups(self):
        fake = self.serve([web("web-a")])
        fake.watch_fault = "drop"
        daemon = self.start("--group", "web")
        wait_for(lambda: (self.output() or "").startswith("web: web-a=10.0.0.1:80\nerror: "),
                 what="an error beside the listed groups")
        wait_for(lambda: len(fake.lists()) >= 3, what="three listings")
        self.assert_paced(fake.lists())
        wait_for(lambda: self.other_lines(daemon), what="the error on standard error")


class TokenTest(K8sTestCase):
    """The token file is read again before every request."""

    def test_token_is_read_before_every_request(self):
        fake = self.serve([web("web-a")], token="first-token")
        daemon = self.start("--group", "web")
        self.wait_output("web: web-a=10.0.0.1:80\n")
        wait_for(fake.watching, what="the watch")
        self.assertEqual([r.authorization for r in fake.recorded()], ["bearer first-token"] * 2)

        # A rotated token: the server accepts only the new one from now on.
        fake.token = "second.token-with_symbols"
        self.dir.write("token", fake.token)
        fake.store(web("web-b"))
        fake.end_stream()
        self.wait_output("web: web-b=10.0.0.1:80\n")
        wait_for(lambda: len(fake.watches()) == 2, what="the second watch")
        self.assertEqual([r.authorization for r in fake.recorded()][2:],
                         ["bearer second.token-with_symbols"] * 2)

        # A token file that has gone: the listing fails with the path.
        os.unlink(self.options["--token"])
        fake.end_stream()
        self.wait_output("web:\nerror: Failed to read file: %s\n" % self.options["--token"])
        self.assertEqual(len(fake.lists()), 2)
        wait_for(lambda: "Failed to read file: %s\n" % self.options["--token"] in self.other_lines(daemon),
                 what="the error on standard error")

        # An empty token: no Authorization header at all.
        fake.token = ""
        self.dir.write("token", "")
        self.wait_output("web: web-b=10.0.0.1:80\n")
        wait_for(lambda: len(fake.watches()) == 3, what="the third watch")
        self.assertEqual([r.authorization for r in fake.recorded()][-2:], [None, None])

    def test_a_token_with_a_line_feed_is_not_sent(self):
        fake = self.serve([web("web-a")], token="t0ken\n")
        status, _, err = self.once("--group", "web")
        self.assertEqual(status, 1)
        self.assertTrue(self.output().startswith("web:\nerror: "), self.output())
        self.assertEqual(fake.recorded(), [])


class RefusedListTest(K8sTestCase):
    """The text of an answer other than 200 to the list request, and of a
    body that does not decode."""

    def assert_refusal(self, text, code, status_line, headers, body_line):
        lines = text.split("\n")
        self.assertEqual(lines[:3], ["Instead of 200, server replied with %d:" % code, "", status_line], text)
        self.assertEqual(lines[-2:], ["", body_line], text)
        # The header lines, in any order; the values of one name in their order.
        got = lines[3:-2]
        self.assertEqual(sorted(got), sorted(headers), text)
        for name in {h.split(":")[0] for h in headers}:
            self.assertEqual([h for h in got if h.startswith(name + ":")],
                             [h for h in headers if h.startswith(name + ":")])

    def test_status_line_headers_and_quoted_body(self):
        forbidden = json.loads(fake_k8s.load_fixture("status-and-error-captures.json"))[2]["body"].encode()
        odd_body = b'line one\n\xc3\xbcber\t"q" \\ \x7f\x01\xff \xf0\x9f\x98\x80'
        cases = [
            ("the server's own 401 for a wrong token", None, 401, "HTTP/1.1 401 Unauthorized",
             ["Content-Type: application/json", "Content-Length: 128"],
             r' "{\"kind\":\"Status\",\"apiVersion\":\"v1\",\"metadata\":{},\"status\":\"Failure\",'
             r'\"message\":\"Unauthorized\",\"reason\":\"Unauthorized\",\"code\":401}"'),
            ("403 with lower-case and repeated headers",
             Reply(403, forbidden, [("content-type", "application/json"), ("warning", '299 - "first"'),
                                    ("x-kubernetes-pf-flowschema-uid", "e5b1"), ("WARNING", '299 - "second"')]),
             403, "HTTP/1.1 403 Forbidden",
             ["Content-Type: application/json", 'Warning: 299 - "first"', 'Warning: 299 - "second"',
              "X-Kubernetes-Pf-Flowschema-Uid: e5b1", "Content-Length: %d" % len(forbidden)],
             r' "{\"kind\":\"Status\",\"apiVersion\":\"v1\",\"metadata\":{},\"status\":\"Failure\",'
             r'\"message\":\"endpoints is forbidden: User \\\"system:serviceaccount:gateway:default\\\" '
             r'cannot list resource \\\"endpoints\\\" in API group \\\"\\\" at the cluster scope\",'
             r'\"reason\":\"Forbidden\",\"details\":{\"kind\":\"endpoints\"},\"code\":403}"'),
            ("500 with a body that needs escapes", Reply(500, odd_body), 500, "HTTP/1.1 500 Internal Server Error",
             ["Content-Length: %d" % len(odd_body)],
             r' "line one\n\u00fcber\t\"q\" \\ \x7f\x01\xff \U0001f600"'),
            ("201 is no success either", Reply(201, b""), 201, "HTTP/1.1 201 Created", ["Content-Length: 0"],
             ' ""'),
            ("the reason phrase as received", Reply(404, b"gone\n", reason="Gone Fishing"), 404,
             "HTTP/1.1 404 Gone Fishing", ["Content-Length: 5"], r' "gone\n"'),
        ]
        for what, reply, code, status_line, headers, body_line in cases:
            with self.subTest(what):
                fake = self.serve([web("web-a")])
                if reply is None:
                    self.dir.write("token", "wrong")
                fake.list_fault = reply
                status, _, err = self.once("--group", "web")
                self.assertEqual(status, 1)
                out = self.output()
                self.assertTrue(out.startswith("web:\nerror: ") and out.endswith("\n"), out)
                text = out[len("web:\nerror: "):-1]
                self.assert_refusal(text, code, status_line, headers, body_line)
                # The same text on standard error.
                self.assertIn(text + "\n", err)

    def test_a_body_that_does_not_decode(self):
        item = '{"metadata":{"name":"web","creationTimestamp":%s},"subsets":[{"addresses":[{"ip":"10.0.0.1"}],' \
               '"ports":[{"port":%s,"protocol":"TCP"}]}]}'
        listing = '{"kind":"EndpointsList","metadata":{"resourceVersion":"1"},"items":[%s]}'
        cases = [
            ("not JSON", b"<html><body>502 Bad Gateway</body></html>"),
            ("a list cut short", (listing % (item % ('"2024-01-02T03:04:05Z"', "80"))).encode()[:-3]),
            ("a negative port", (listing % (item % ('"2024-01-02T03:04:05Z"', "-80"))).encode()),
            ("a time stamp that is not RFC 3339", (listing % (item % ('"yesterday"', "80"))).encode()),
            ("a string for a number", (listing % (item % ('null', '"80"'))).encode()),
        ]
        fake = self.serve()
        # The same list with members of the right types is read.
        fake.raw_list = (listing % (item % ("null", "80"))).encode()
        status, _, err = self.once("--group", "web", "--group", "db")
        self.assertEqual((status, self.output()), (0, "db:\nweb: 10.0.0.1=10.0.0.1:80\n"), err)
        for what, body in cases:
            with self.subTest(what):
                fake.raw_list = body
                status, _, err = self.once("--group", "web", "--group", "db")
                self.assertEqual(status, 1)
                out = self.output()
                self.assertTrue(out.startswith("db:\nweb:\nerror: ") and len(out) > len("db:\nweb:\nerror: \n"),
                                out)
                self.assertIn(out[len("db:\nweb:\nerror: "):], err)
                # No watch follows a failed listing.
                self.assertEqual(len(fake.watches()), 1)

    def test_a_large_listing_with_a_fault_near_its_end(self):
        # The listing is decoded while it arrives; by the time the fault
        # arrives, its start is gone: the listing is asked for once more and
        # read whole, for the exact error. Without the fault, one request.
        items = [endpoints("svc-%d" % i, [subset([address("10.1.%d.%d" % (i // 250, i % 250 + 1), "pod-%d" % i)],
                                                 [(80, "TCP")])]) for i in range(2000)]
        good = json.dumps({"kind": "EndpointsList", "apiVersion": "v1", "metadata": {"resourceVersion": "3"},
                           "items": items}).encode()
        self.assertGreater(len(good), 4 * 65536)
        fake = self.serve()
        fake.raw_list = good
        # A long interval: no second pass may list before the process ends.
        status, _, err = self.once("--group", "svc-1999", "--every", "1m")
        self.assertEqual((status, self.output()), (0, "svc-1999: pod-1999=10.1.7.250:80\n"), err)
        self.assertEqual(len(fake.lists()), 1)

        at = good.rindex(b'"port": 80')
        fake.raw_list = good[:at] + b'"port": -80' + good[at + len(b'"port": 80'):]
        status, _, err = self.once("--group", "svc-1999", "--every", "1m")
        self.assertEqual(status, 1)
        message = "json: cannot unmarshal number -80 into field items[1999].subsets[0].ports[0].port of type uint64"
        self.assertEqual(self.output(), "svc-1999:\nerror: %s\n" % message)
        self.assertIn(message, err)
        self.assertEqual(len(fake.lists()), 3)

    def test_a_listing_nested_too_deeply(self):
        # 300,000 levels of arrays in a member that the records ignore: each
        # pass that reads it fails with the error, the daemon goes on, and the
        # next good listing is read.
        fake = self.serve([web("web-a")])
        deep = 300000
        item = web("web-a")
        item["metadata"]["annotations"] = "DEEP"
        good = json.dumps({"kind": "EndpointsList", "apiVersion": "v1", "metadata": {"resourceVersion": "7"},
                           "items": [item]}).encode()
        start = good.index(b'"DEEP"')
        fake.raw_list = good[:start] + b"[" * deep + b"]" * deep + good[start + len(b'"DEEP"'):]
        daemon = self.start("--group", "web")
        # The document, items, the item and its metadata are four levels.
        message = "json: the document nests too deeply at offset %d: more than 512 levels of arrays and objects" \
                  % (start + 512 - 4)
        self.wait_output("web:\nerror: %s\n" % message)
        daemon.wait_stderr(lambda lines: lines.count(message + "\n") >= 2, what="the error of two passes")
        self.assertIsNone(daemon.proc.poll())
        self.assertEqual(fake.watches(), [])

        fake.raw_list = good.replace(b'"DEEP"', b"{}")
        self.wait_output("web: web-a=10.0.0.1:80\n")
        wait_for(fake.watching, what="the watch")
        self.assertIsNone(daemon.proc.poll())


class StartupTest(K8sTestCase):
    """What is checked before the first request."""

    def test_startup_errors(self):
        self.serve([web("web-a")])
        missing = self.dir / "missing"
        empty = self.dir.write("empty.pem", "")
        text = self.dir.write("text.pem", "this is not a certificate\n")
        with open(PKI.ca_cert) as f:
            ca = f.read()
        mangled = self.dir.write("mangled.pem", ca.replace("\n", "\n=", 3))
        key_only = PKI.ca[1]
        cases = [
            (dict(namespace=missing), "Failed to read file: " + missing),
            (dict(namespace=self.dir.path), "Failed to read file: " + self.dir.path),
            (dict(namespace=""), "Failed to read file: "),
            (dict(token=missing), "Failed to read file: " + missing),
            (dict(cacert=missing), "Failed to read file: " + missing),
            (dict(cacert=empty), "couldn't parse certificate"),
            (dict(cacert=text), "couldn't parse certificate"),
            (dict(cacert=mangled), "couldn't parse certificate"),
            (dict(cacert=key_only), "couldn't parse certificate"),
            (dict(server=""), "--server must be provided with a non-empty argument"),
            # Checked in this order: namespace, token, certificate, server.
            (dict(namespace=missing, token=self.dir / "other"), "Failed to read file: " + missing),
            (dict(token=missing, cacert=empty, server=""), "Failed to read file: " + missing),
            (dict(cacert=text, server=""), "couldn't parse certificate"),
        ]
        for options, message in cases:
            with self.subTest(options=options):
                status, out, err = run(self.args("--group", "web", **options))
                self.assertEqual((status, out, err), (1, "", message + "\n"))
                self.assertIsNone(self.output())

    def test_list_address(self):
        fake = self.serve([web("web-a")], namespace="team-a")
        for server in [fake.url, fake.url + "/", fake.url + "///", "/" + fake.url + "/", "//" + fake.url]:
            with self.subTest(server=server):
                status, _, err = self.once("--group", "web", server=server)
                self.assertEqual((status, self.output()), (0, "web: web-a=10.0.0.1:80\n"), err)
                self.assertEqual(fake.lists()[-1].path, "/api/v1/namespaces/team-a/endpoints")
                self.assertEqual(fake.lists()[-1].query, "")
        self.assertEqual(fake.recorded("other"), [])

        # A path in --server stays in front of the API's.
        self.once("--group", "web", server=fake.url + "/prefix/")
        self.assertEqual([r.path for r in fake.recorded("other")], ["/prefix/api/v1/namespaces/team-a/endpoints"])

    def test_addresses_on_which_every_listing_fails(self):
        cases = [
            ("--server /", dict(server="/"), "team-a"),
            ("a namespace file that ends with a line feed", {}, "team-a\n"),
        ]
        for what, options, namespace in cases:
            with self.subTest(what):
                fake = self.serve([web("web-a")], namespace="team-a")
                self.dir.write("namespace", namespace)
                daemon = self.start("--group", "web", **options)
                # An error answer each time, one interval apart.
                wait_for(lambda: self.writes(daemon) >= 3, what="three error answers")
                self.assertTrue(self.output().startswith("web:\nerror: "), self.output())
                self.assertEqual(fake.lists(), [])
                self.assertTrue(self.other_lines(daemon))
                daemon.stop()


class TLSTest(K8sTestCase):
    """The API server's certificate is checked against the given bundle
    only, name included."""

    def test_certificate_checks(self):
        with open(PKI.ca_cert) as f:
            ca = f.read()
        with open(PKI.other_ca_cert) as f:
            other = f.read()
        both = self.dir.write("both.pem", "junk before\n" + other + "\nnot a block\n" + ca)
        cases = [
            ("a CA that did not sign the server's certificate", PKI.server, PKI.other_ca_cert, False),
            ("a certificate for another name", PKI.wrong_name, PKI.ca_cert, False),
            ("the right CA after another one and some junk", PKI.server, both, True),
        ]
        for what, cert, bundle, trusted in cases:
            with self.subTest(what):
                fake = self.serve([web("web-a")], cert=cert)
                status, _, err = self.once("--group", "web", cacert=bundle)
                if trusted:
                    self.assertEqual((status, self.output()), (0, "web: web-a=10.0.0.1:80\n"), err)
                    continue
                self.assertEqual(status, 1)
                out = self.output()
                self.assertTrue(out.startswith("web:\nerror: ") and len(out) > len("web:\nerror: \n"), out)
                self.assertIn(out[len("web:\nerror: "):], err)
                self.assertEqual(fake.recorded(), [])


class OnceTest(K8sTestCase):
    def test_exit_status(self):
        fake = self.serve([web("web-a")])
        # The watch that follows the listing stays open and silent; the
        # process does not wait for it.
        status, _, err = run(self.args("--once", "--group", "web"), timeout=10)
        self.assertEqual((status, self.output()), (0, "web: web-a=10.0.0.1:80\n"), err)

        fake.list_fault = Reply.status(503, "ServiceUnavailable", "the server is shutting down")
        status, _, err = run(self.args("--once", "--group", "web"), timeout=10)
        self.assertEqual(status, 1)
        self.assertTrue(self.output().startswith("web:\nerror: Instead of 200, server replied with 503:\n"))

        # An output that cannot be written.
        fake.list_fault = None
        status, _, err = run(self.args("--once", "--group", "web", "--nodefile", self.dir / "no/such/dir/out"),
                             timeout=10)
        self.assertEqual(status, 1, err)

    def test_once_ends_while_the_watch_is_open(self):
        # The post-update command holds the pass until the watch that follows
        # the listing is open on the server; the process must then end
        # although that watch stays silent.
        fake = self.serve([web("web-a")])
        flag = self.dir / "watch-open"
        hold = self.dir.write("hold.sh", 'while [ ! -e "%s" ]; do sleep 0.02; done\n' % flag)
        proc = subprocess.Popen([harness.BINARY] + self.args("--once", "--group", "web",
                                                             "--postupdate", "/bin/sh " + hold),
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(proc.stderr.close)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        wait_for(fake.watching, what="the watch")
        open(flag, "w").close()
        try:
            status = proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.fail("--once did not end while its watch was open")
        self.assertEqual(status, 0, proc.stderr.read())
        self.assertEqual(self.output(), "web: web-a=10.0.0.1:80\n")
        self.assertTrue(fake.watching())
