"""The scaleway source against a fake Scaleway API (Instance and IPAM) over
real TLS on loopback: passes over several zones and pages, addresses from
IPAM (the server's own, then its private interfaces') and the legacy
private address, settings from a configuration file with profiles, from
variables and from --projectid, the API's refusals (401, 403, 429) pass
after pass, certificate checks turned off on request, and the refusals at
start-up.

The certificate authority is made by openssl when the module starts and
trusted through SSL_CERT_FILE; SCW_API_URL points at the fake. The module
runs in a network namespace of its own in which only loopback is up, so
that nothing can reach Scaleway, even by mistake: it starts itself again
under unshare(1)."""

import os
import unittest

import fake_k8s
import fake_scaleway
import harness
import isolation
from harness import wait_for

ACCESS_KEY = "SCWE2E0000000000ACCS"
SECRET_KEY = "5ec0e7a1-5ec0-4e7a-95ec-5ec0e7a15ec0"  # planted: must never be shown
PROJECT = "0e2e0000-1111-4222-8333-444444444444"
OTHER_PROJECT = "0e2e0000-5555-4666-8777-888888888888"

LISTING = "{{range .List}}{{.Name}}:{{range .Nodes}} {{.Name}}={{.IP}}:{{.Port}}{{end}}\n{{end}}" \
          "{{if .Err}}error: {{.Err}}\n{{end}}"

_ISOLATED = "TARNWATCH_SCALEWAY_SOURCE_E2E_ISOLATED"
PKI = None


def setUpModule():
    global PKI
    isolation.isolate_network(_ISOLATED)
    PKI = fake_k8s.PKI(harness.module_directory("tarnwatch-scaleway-pki-"))


class ScalewayTestCase(harness.TestCase):
    def setUp(self):
        super().setUp()
        self.template = self.dir.write("listing.tpl", LISTING)
        self.out = self.dir / "out"
        self.home = self.dir / "home"
        os.makedirs(self.home, exist_ok=True)

    def serve(self, project=PROJECT):
        """A fake API expecting requests limited to project (None: none)."""
        if os.path.exists(self.out):
            os.unlink(self.out)
        fake = fake_scaleway.FakeScaleway(SECRET_KEY)
        fake.expected_project = project
        self.addCleanup(fake.close)
        self.base = fake.listen(PKI.server)
        # Only what the test gives: no configuration file of the machine's,
        # no variable of the caller's.
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "SSL_CERT_FILE": PKI.ca_cert,
            "SCW_API_URL": self.base,
            "SCW_ACCESS_KEY": ACCESS_KEY,
            "SCW_SECRET_KEY": SECRET_KEY,
        }
        if project:
            self.env["SCW_DEFAULT_PROJECT_ID"] = project
        for name, value in os.environ.items():
            if name.split("_")[0] in ("ASAN", "LSAN", "UBSAN", "TSAN", "MSAN"):
                self.env[name] = value
        return fake

    def args(self, *extra):
        return ["scaleway", "--nodefile", self.template + ":" + self.out] + list(extra)

    def once(self, *extra):
        status, stdout, stderr = harness.run(self.args("--once", *extra), env=self.env, timeout=60)
        for text in (stdout, stderr, self.output() or ""):
            self.assertNotIn(SECRET_KEY, text)
        return status, stdout, stderr

    def write_config(self, text):
        path = os.path.join(self.home, ".config", "scw", "config.yaml")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
        return path


class PassTest(ScalewayTestCase):
    def test_zones_pages_and_addresses(self):
        fake = self.serve()
        # Seven web servers in fr-par-1 (three pages of three), with their
        # addresses in IPAM in several ways; one in nl-ams-1; stopped and
        # untagged servers that the API leaves out.
        own = ["10.0.0.%d" % n for n in range(1, 6)]
        for n, address in enumerate(own):
            fake.add_server("fr-par-1", "srv-%d" % n, "web %d" % n, ["web", "prod"])
            fake.add_ip("fr-par", "instance_server", "srv-%d" % n, address + "/22")
        # IPv6 and IPv4 records of one server over two IPAM pages: IPv4 wins.
        fake.add_server("fr-par-1", "srv-dual", "dual", ["web"])
        fake.add_ip("fr-par", "instance_server", "srv-dual", "fdfc:26c2:136f:b3d4::7/64")
        fake.add_ip("fr-par", "instance_server", "srv-dual", "fdfc:26c2:136f:b3d4::8/64")
        fake.add_ip("fr-par", "instance_server", "srv-dual", "172.16.16.2/22")
        # Nothing of its own: the second private interface has the address.
        fake.add_server("fr-par-1", "srv-nic", "by-nic", ["web"], nics=["nic-1", "nic-2"])
        fake.add_ip("fr-par", "instance_private_nic", "nic-2", "172.16.20.3/22")
        # Nothing in IPAM: the legacy private address; then no address at all.
        fake.add_server("fr-par-1", "srv-legacy", "legacy", ["web"], private_ip="10.1.0.9")
        fake.add_server("fr-par-1", "srv-none", "nothing", ["web"])
        fake.add_server("fr-par-1", "srv-stopped", "stopped", ["web"], state="stopped")
        fake.add_ip("fr-par", "instance_server", "srv-stopped", "10.0.9.9/22")
        fake.add_server("fr-par-1", "srv-db", "db", ["db"])
        fake.add_server("nl-ams-1", "ams-1", "", ["web"])
        fake.add_ip("nl-ams", "instance_server", "ams-1", "10.2.0.1/22")

        status, stdout, stderr = self.once("--group", "web", "--zone", "fr-par-1", "--zone", "nl-ams-1",
                                           "--port", "8080")
        self.assertEqual((status, stdout, self.errors(stderr)), (0, "", []), stderr)
        # Nodes are written in order of their names.
        self.assertEqual(self.output(),
                         "web: ams-1=10.2.0.1:8080 by-nic=172.16.20.3:8080 dual=172.16.16.2:8080 legacy=10.1.0.9:8080 "
                         "web-0=10.0.0.1:8080 web-1=10.0.0.2:8080 web-2=10.0.0.3:8080 web-3=10.0.0.4:8080 "
                         "web-4=10.0.0.5:8080\n")
        self.assertEqual(fake.problems(), [])

        listings = fake.seen("servers")
        self.assertEqual([(r.path, r.query.get("page", "1")) for r in listings],
                         [("/instance/v1/zones/fr-par-1/servers", "1"), ("/instance/v1/zones/fr-par-1/servers", "2"),
                          ("/instance/v1/zones/fr-par-1/servers", "3"), ("/instance/v1/zones/nl-ams-1/servers", "1")])
        for r in listings:
            self.assertEqual((r.query["tags"], r.query["state"], r.query["project"]), ("web", "running", PROJECT))
        lookups = fake.seen("ips")
        dual = [r.query.get("page", "1") for r in lookups if r.query["resource_id"] == "srv-dual"]
        self.assertEqual(dual, ["1", "2"])
        self.assertEqual([r.query["resource_id"] for r in lookups if r.query["resource_type"] == "instance_private_nic"],
                         ["nic-1", "nic-2"])
        for r in fake.seen():
            self.assertEqual(r.header("X-Auth-Token"), SECRET_KEY)
            self.assertNotIn("is_ipv6", r.query)
            self.assertEqual(r.query.get("project_id", PROJECT), PROJECT)

    def test_address_families(self):
        fake = self.serve()
        fake.add_server("fr-par-1", "srv-dual", "dual", ["web"])
        fake.add_ip("fr-par", "instance_server", "srv-dual", "fdfc:26c2:136f:b3d4::7/64")
        fake.add_ip("fr-par", "instance_server", "srv-dual", "172.16.16.2/22")
        fake.add_server("fr-par-1", "srv-legacy", "legacy", ["web"], private_ip="10.1.0.9")
        for flag, is_ipv6, expected in [("--ipv4", "false", "web: dual=172.16.16.2:80 legacy=10.1.0.9:80\n"),
                                        ("--ipv6", "true", "web: dual=fdfc:26c2:136f:b3d4::7:80\n")]:
            with self.subTest(flag=flag):
                before = len(fake.seen("ips"))
                status, _, stderr = self.once("--group", "web", "--zone", "fr-par-1", flag)
                self.assertEqual(status, 0, stderr)
                self.assertEqual(self.output(), expected)
                self.assertEqual({r.query.get("is_ipv6") for r in fake.seen("ips")[before:]}, {is_ipv6})
        self.assertEqual(fake.problems(), [])


class SettingsTest(ScalewayTestCase):
    def test_configuration_file_variables_and_option(self):
        # The active profile holds the keys and the zone; the top level the
        # API address and a project; variables and --projectid come on top.
        config = ("api_url: %s\n"
                  "default_project_id: %s\n"
                  "default_zone: nl-ams-1\n"
                  "active_profile: e2e\n"
                  "profiles:\n"
                  "  e2e:\n"
                  "    access_key: %s\n"
                  "    secret_key: %s\n"
                  "    default_zone: fr-par-2\n"
                  "  other:\n"
                  "    default_zone: pl-waw-1\n")
        cases = [
            # (case, variables over the file's, options, the project sent, the zone asked)
            ("the active profile over the top level", {}, [], PROJECT, "fr-par-2"),
            ("SCW_PROFILE names another profile", {"SCW_PROFILE": "other", "SCW_SECRET_KEY": SECRET_KEY,
                                                   "SCW_ACCESS_KEY": ACCESS_KEY}, [], PROJECT, "pl-waw-1"),
            ("a variable over the file", {"SCW_DEFAULT_PROJECT_ID": OTHER_PROJECT}, [], OTHER_PROJECT, "fr-par-2"),
            ("--projectid over both", {"SCW_DEFAULT_PROJECT_ID": PROJECT}, ["--projectid", OTHER_PROJECT],
             OTHER_PROJECT, "fr-par-2"),
        ]
        for case, variables, options, project, zone in cases:
            with self.subTest(case=case):
                fake = self.serve(project)
                self.write_config(config % (self.base, PROJECT, ACCESS_KEY, SECRET_KEY))
                for name in ("SCW_API_URL", "SCW_ACCESS_KEY", "SCW_SECRET_KEY", "SCW_DEFAULT_PROJECT_ID"):
                    del self.env[name]
                self.env.update(variables)
                fake.add_server(zone, "srv-1", "one", ["web"], project=project)
                fake.add_ip(zone[:-2], "instance_server", "srv-1", "10.0.0.1/22", project=project)
                status, stdout, stderr = self.once("--group", "web", *options)
                self.assertEqual((status, stdout, self.errors(stderr)), (0, "", []), stderr)
                self.assertEqual(self.output(), "web: one=10.0.0.1:80\n")
                self.assertEqual(fake.problems(), [])
                self.assertEqual([r.path for r in fake.seen("servers")], ["/instance/v1/zones/%s/servers" % zone])

    def test_a_broken_configuration_file_is_skipped_silently(self):
        fake = self.serve()
        self.write_config("insecure: \"bool\"\"\nprofiles: [")
        fake.add_server("fr-par-1", "srv-1", "one", ["web"])
        fake.add_ip("fr-par", "instance_server", "srv-1", "10.0.0.1/22")
        status, stdout, stderr = self.once("--group", "web", "--zone", "fr-par-1")
        self.assertEqual((status, stdout, self.errors(stderr)), (0, "", []), stderr)
        self.assertEqual(self.output(), "web: one=10.0.0.1:80\n")

    def test_certificate_checks_off_on_request(self):
        fake = self.serve()
        fake.add_server("fr-par-1", "srv-1", "one", ["web"])
        fake.add_ip("fr-par", "instance_server", "srv-1", "10.0.0.1/22")
        self.env["SSL_CERT_FILE"] = PKI.other_ca_cert
        status, _, stderr = self.once("--group", "web", "--zone", "fr-par-1")
        self.assertEqual(status, 1)
        (message,) = self.errors(stderr)
        self.assertRegex(message, r"^Get \"%s/instance/v1/zones/fr-par-1/servers\?.*\": .*certificate" % self.base)
        self.assertEqual(fake.seen(), [])

        self.env["SCW_INSECURE"] = "true"
        status, stdout, stderr = self.once("--group", "web", "--zone", "fr-par-1")
        self.assertEqual((status, stdout), (0, ""), stderr)
        self.assertEqual(self.errors(stderr),
                         ["warning: TLS certificates of the Scaleway API are not verified (insecure is set)"])
        self.assertEqual(self.output(), "web: one=10.0.0.1:80\n")


class FailureTest(ScalewayTestCase):
    def test_refusals_pass_after_pass(self):
        fake = self.serve()
        fake.add_server("fr-par-1", "srv-1", "one", ["web"])
        fake.add_ip("fr-par", "instance_server", "srv-1", "10.0.0.1/22")
        daemon = harness.Daemon(self.args("--group", "web", "--zone", "fr-par-1", "--every", "200ms"), env=self.env)
        self.addCleanup(daemon.stop)
        wait_for(lambda: self.output() == "web: one=10.0.0.1:80\n", what="the first pass")

        refusals = [
            ("ips", 403, fake_scaleway.FORBIDDEN, r"403 Forbidden.*permissions_denied.*insufficient permissions"),
            ("servers", 429, fake_scaleway.THROTTLED, r"429 Too Many Requests.*too_many_requests"),
        ]
        for operation, code, body, pattern in refusals:
            with self.subTest(code=code):
                before = len(fake.seen(operation))
                fake.fail(operation, fake_scaleway.api_error(code, body))
                wait_for(lambda: (self.output() or "").startswith("error: "), what="the error in the output")
                self.assertRegex(self.output(), r"^error: GET %s/.*: %s" % (self.base, pattern))
                # Not retried within the pass: the next pass is the retry,
                # and finds the servers again.
                wait_for(lambda: self.output() == "web: one=10.0.0.1:80\n", what="the pass after the refusal")
                self.assertGreaterEqual(len(fake.seen(operation)), before + 2)

        # A secret key that the API does not know: 401, every pass.
        daemon.stop()
        self.env["SCW_SECRET_KEY"] = "00000000-0000-4000-8000-000000000000"
        daemon = harness.Daemon(self.args("--group", "web", "--zone", "fr-par-1", "--every", "200ms"), env=self.env)
        self.addCleanup(daemon.stop)
        daemon.wait_stderr(lambda lines: sum("denied_authentication" in l for l in lines) >= 2,
                           what="the refusal of two passes")
        daemon.stop()
        self.assertRegex(self.output(), r"^error: GET %s/instance/v1/zones/fr-par-1/servers.*: 401 Unauthorized: "
                                        r"denied_authentication" % self.base)
        for text in daemon.stderr_lines() + [daemon.stdout_text()]:
            self.assertNotIn(SECRET_KEY, text)
            self.assertNotIn("00000000-0000-4000-8000-000000000000", text)
        self.assertEqual(fake.problems(), [])

    def test_refusals_at_start_up(self):
        fake = self.serve()
        cases = [
            # (case, arguments, variables, the error or its beginning)
            ("no group", ["--zone", "paris"], {}, "no group given"),
            ("no zone", ["--group", "web"], {}, "scaleway no zone given (neither via --zone nor "
                                                  "SCW_DEFAULT_ZONE / active profile)"),
            ("not a zone name", ["--group", "web", "--zone", "paris"], {}, "scaleway invalid zone \"paris\": "),
            ("a malformed secret key", ["--group", "web", "--zone", "fr-par-1"],
             {"SCW_SECRET_KEY": SECRET_KEY + "x"}, "scaleway unable to instantiate client: "),
            ("a zone set empty", ["--group", "web"], {"SCW_DEFAULT_ZONE": ""},
             "scaleway unable to instantiate client: "),
            ("a malformed project", ["--group", "web", "--zone", "fr-par-1", "--projectid", "web-project"], {},
             "scaleway unable to instantiate client: "),
        ]
        for case, args, variables, error in cases:
            with self.subTest(case=case):
                env = dict(self.env, **variables)
                status, stdout, stderr = harness.run(self.args("--once", *args), env=env, timeout=60)
                self.assertEqual((status, stdout), (1, ""), stderr)
                (message,) = stderr.splitlines()
                self.assertTrue(message.startswith(error), message)
                self.assertNotIn(SECRET_KEY, stderr)
        self.assertEqual(fake.seen(), [])


if __name__ == "__main__":
    unittest.main()
