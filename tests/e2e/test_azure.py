"""The azure source against a fake Entra ID and a fake Resource Manager over
real TLS on loopback: a pass over scale sets (VM listing page by page,
instance views, network interfaces, the resource group written in other
case by Compute), an application that proves itself with a certificate,
a token replaced before it runs out, what a failing scale set, a VM gone
before its instance view, a throttled request and a revoked token give, and
the refusals at start-up.

The certificate authority is made by openssl when the module starts and
trusted through SSL_CERT_FILE; AZURE_AUTHORITY_HOST and
AZURE_RESOURCE_MANAGER_ENDPOINT point at the fake. The module runs in a
network namespace of its own in which only loopback is up, so that nothing
can reach Azure, even by mistake: it starts itself again under unshare(1)."""

import os
import re
import subprocess
import unittest

import fake_azure
import fake_k8s
import harness
import isolation
from fake_azure import ScaleSet, arm_error, nic, vm

SUB = "00000000-1111-2222-3333-444444444444"
RG = "e2e-rg"
SECRET = "e2e-client-secret-do-not-show"

LISTING = "{{range .List}}{{.Name}}:{{range .Nodes}} {{.Name}}={{.IP}}:{{.Port}}/{{.Proto}}{{end}}\n{{end}}" \
          "{{if .Err}}error: {{.Err}}\n{{end}}"

_ISOLATED = "TARNWATCH_AZURE_SOURCE_E2E_ISOLATED"
PKI = None
APP = None  # the application's certificates, see AppCertificates

UUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


def setUpModule():
    global PKI, APP
    isolation.isolate_network(_ISOLATED)
    directory = harness.module_directory("tarnwatch-azure-src-pki-")
    PKI = fake_k8s.PKI(directory)
    APP = AppCertificates(directory)


class AppCertificates:
    """The application's certificate (RSA, self-signed) with its key in one
    PEM file and in a PKCS#12 file under a password, and a certificate the
    application does not have."""

    PASSWORD = "e2e-p12-password-do-not-show"

    def __init__(self, directory):
        self.pem, key_body = self._make(directory, "app")
        self.p12 = os.path.join(directory, "app.p12")
        subprocess.run(["openssl", "pkcs12", "-export", "-in", self.pem, "-inkey", self.pem, "-out", self.p12,
                        "-passout", "pass:" + self.PASSWORD], check=True, capture_output=True)
        self.known = fake_azure.Certificate(self.pem, directory)
        self.other_pem, other_body = self._make(directory, "other-app")
        # What must never be shown: the password, lines of the private keys.
        self.planted = [self.PASSWORD] + key_body[1:3] + other_body[1:3]

    @staticmethod
    def _make(directory, name):
        cert, key = os.path.join(directory, name + ".crt"), os.path.join(directory, name + ".key")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                        "-days", "2", "-subj", "/CN=" + name], check=True, capture_output=True)
        both = os.path.join(directory, name + ".pem")
        with open(both, "w") as out, open(cert) as c, open(key) as k:
            out.write(c.read())
            key_text = k.read()
            out.write(key_text)
        return both, key_text.splitlines()


def scale_set(name, addresses, stopped=(), extra_pages=()):
    """A scale set whose VM n has addresses[n], running unless in stopped."""
    vms = [vm(SUB, RG, name, n) for n in range(len(addresses))]
    views = {str(n): "PowerState/deallocated" if n in stopped else "PowerState/running"
             for n in range(len(addresses))}
    nics = [nic(SUB, RG, name, n, a) for n, a in enumerate(addresses)]
    return ScaleSet([vms] + list(extra_pages), views, nics)


class AzureSourceTestCase(harness.TestCase):
    def setUp(self):
        super().setUp()
        self.template = self.dir.write("listing.tpl", LISTING)
        self.out = self.dir / "out"

    def serve(self, scale_sets):
        if os.path.exists(self.out):
            os.unlink(self.out)
        fake = fake_azure.FakeAzure(SUB, RG, SECRET)
        fake.scale_sets = scale_sets
        self.addCleanup(fake.close)
        base = fake.listen(PKI.server)
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "SSL_CERT_FILE": PKI.ca_cert,
            "AZURE_AUTHORITY_HOST": base + "/",
            "AZURE_RESOURCE_MANAGER_ENDPOINT": base,
            "AZURE_TENANT_ID": fake_azure.TENANT,
            "AZURE_CLIENT_ID": fake_azure.CLIENT_ID,
            "AZURE_CLIENT_SECRET": SECRET,
            "AZURE_SUBSCRIPTION_ID": SUB,
            "AZURE_BASE_GROUP_NAME": RG,
        }
        for name, value in os.environ.items():
            if name.split("_")[0] in ("ASAN", "LSAN", "UBSAN", "TSAN", "MSAN"):
                self.env[name] = value
        return fake

    def once(self, *extra):
        status, stdout, stderr = harness.run(
            ["azure", "--nodefile", self.template + ":" + self.out, "--once"] + list(extra), env=self.env,
            timeout=60)
        for text in (stdout, stderr, self.output() or ""):
            self.assert_nothing_planted(text)
        return status, stdout, stderr

    def assert_nothing_planted(self, text):
        # Secrets, key lines, bearer tokens and client assertions (a JWT
        # begins with the base64url of '{"').
        for planted in [SECRET, "token-", "eyJ"] + APP.planted:
            self.assertNotIn(planted, text)


class PassTest(AzureSourceTestCase):
    def test_scale_sets_pages_and_nodes(self):
        web = scale_set("web", ["10.0.0.4", "10.0.0.5", "fd00::6", "10.0.0.7"], stopped=(3,))
        # A page without VMs that links to another is not the end; a VM
        # still being created is not asked for its state.
        web.vm_pages = [web.vm_pages[0][:2], [], web.vm_pages[0][2:] + [vm(SUB, RG, "web", 9, "Creating")]]
        # A second, not primary, interface of VM 0 gives nothing.
        web.nics.append(nic(SUB, RG, "web", 0, "10.9.9.9", primary=False))
        fake = self.serve({"web": web, "idle": ScaleSet([[]], {}, [])})
        status, stdout, stderr = self.once("--group", "web", "--group", "idle", "--port", "8080")
        self.assertEqual((status, stdout, self.errors(stderr)), (0, "", []), stderr)
        self.assertEqual(self.output(),
                         "idle:\n"
                         "web: web000000=10.0.0.4:8080/http web000001=10.0.0.5:8080/http "
                         "web000002=fd00::6:8080/http\n")
        self.assertEqual(fake.problems(), [])
        self.assertEqual(len(fake.seen("token")), 1)
        self.assertEqual([r.query.get("$skiptoken") for r in fake.seen("vms")], [None, "1", "2", None])
        self.assertEqual(sorted(r.path.split("/")[-2] for r in fake.seen("view")), ["0", "1", "2", "3"])
        self.assertEqual(len(fake.seen("nics")), 2)
        arm = [r for r in fake.seen() if r.operation != "token"]
        self.assertTrue(all(r.header("Authorization") == "Bearer token-1" for r in arm))
        ids = [r.header("x-ms-client-request-id") for r in arm]
        self.assertTrue(all(UUID.match(i) for i in ids), ids)
        self.assertEqual(len(set(ids)), len(ids))

    def test_address_family(self):
        self.serve({"web": scale_set("web", ["10.0.0.4", "fd00::5"])})
        status, _, stderr = self.once("--group", "web", "--ipv6")
        self.assertEqual(status, 0, stderr)
        self.assertEqual(self.output(), "web: web000001=fd00::5:80/http\n")


class IdentityTest(AzureSourceTestCase):
    def test_client_certificate(self):
        cases = [
            # (case, the file, its password, the error (a pattern) or None)
            ("a PEM file", APP.pem, None, None),
            ("a PKCS#12 file under a password", APP.p12, APP.PASSWORD, None),
            ("a certificate the application does not have", APP.other_pem, None,
             r"invalid_client.*AADSTS700027: The certificate with identifier used to sign the client assertion "
             r"is not registered on application\."),
        ]
        for case, path, password, error in cases:
            with self.subTest(case=case):
                fake = self.serve({"web": scale_set("web", ["10.0.0.4"])})
                fake.certificate = APP.known
                del self.env["AZURE_CLIENT_SECRET"]
                self.env["AZURE_CLIENT_CERTIFICATE_PATH"] = path
                if password:
                    self.env["AZURE_CLIENT_CERTIFICATE_PASSWORD"] = password
                status, stdout, stderr = self.once("--group", "web")
                self.assertEqual(fake.problems(), [])
                (token,) = fake.seen("token")
                self.assertEqual(token.path, "/%s/oauth2/v2.0/token" % fake_azure.TENANT)
                if error is None:
                    self.assertEqual((status, stdout, self.errors(stderr)), (0, "", []), stderr)
                    self.assertEqual(self.output(), "web: web000000=10.0.0.4:80/http\n")
                else:
                    self.assertEqual(status, 1, stderr)
                    (message,) = self.errors(stderr)
                    self.assertRegex(message, error)
                    self.assertEqual(len(fake.seen()), 1)

    def test_a_token_is_replaced_before_it_runs_out(self):
        # The first token has a little over five minutes left: it serves a
        # few passes, then the next one fetches a new token before using it.
        fake = self.serve({"web": scale_set("web", ["10.0.0.4"])})
        fake.token_lifetimes = [303]
        daemon = harness.Daemon(["azure", "--nodefile", self.template + ":" + self.out, "--group", "web",
                                 "--every", "300ms"], env=self.env)
        self.addCleanup(daemon.stop)
        harness.wait_for(lambda: len([r for r in fake.seen("vms")
                                      if r.header("Authorization") == "Bearer token-2"]) >= 3,
                         what="three passes with the second token")
        daemon.stop()
        self.assertEqual(self.output(), "web: web000000=10.0.0.4:80/http\n")
        self.assertEqual(len(fake.seen("token")), 2)
        self.assertEqual(fake.problems(), [])
        used = [r.header("Authorization") for r in fake.seen() if r.operation != "token"]
        first = used.index("Bearer token-2")
        self.assertEqual(set(used[:first]), {"Bearer token-1"})
        self.assertEqual(set(used[first:]), {"Bearer token-2"})
        self.assertGreaterEqual(len([r for r in fake.seen("vms")
                                     if r.header("Authorization") == "Bearer token-1"]), 2)
        for text in daemon.stderr_lines():
            self.assertNotIn("RESPONSE 401", text)
            self.assert_nothing_planted(text)


class FailureTest(AzureSourceTestCase):
    def test_a_missing_scale_set_ends_the_pass(self):
        fake = self.serve({"one": scale_set("one", ["10.0.0.4"]), "three": scale_set("three", ["10.0.2.4"])})
        status, _, stderr = self.once("--group", "one", "--group", "two", "--group", "three")
        self.assertEqual(status, 1, stderr)
        (message,) = self.errors(stderr)
        self.assertRegex(message, r"^GET https://127\.0\.0\.1:\d+/subscriptions/%s/resourceGroups/%s/providers/"
                                  r"Microsoft\.Compute/virtualMachineScaleSets/two/virtualMachines: RESPONSE 404: "
                                  r"404 Not Found: ERROR CODE: ResourceNotFound: The Resource "
                                  r"'Microsoft\.Compute/virtualMachineScaleSets/two' under resource group '%s' was "
                                  r"not found\. \(request ID e2e-404-ResourceNotFound\)$" % (SUB, RG, RG))
        self.assertEqual(self.output(), "one: one000000=10.0.0.4:80/http\nerror: %s\n" % message)
        self.assertFalse([r for r in fake.seen() if "/three/" in r.path])

    def test_a_vm_gone_before_its_instance_view_ends_the_pass(self):
        gone = scale_set("two", ["10.0.1.4", "10.0.1.5"])
        gone.views["1"] = None
        fake = self.serve({"one": scale_set("one", ["10.0.0.4"]), "two": gone,
                           "three": scale_set("three", ["10.0.2.4"])})
        status, _, stderr = self.once("--group", "one", "--group", "two", "--group", "three")
        self.assertEqual(status, 1, stderr)
        (message,) = self.errors(stderr)
        self.assertRegex(message, r"^GET https://127\.0\.0\.1:\d+/subscriptions/%s/resourceGroups/%s/providers/"
                                  r"Microsoft\.Compute/virtualMachineScaleSets/two/virtualMachines/1/instanceView: "
                                  r"RESPONSE 404: 404 Not Found: ERROR CODE: NotFound: The entity was not found in "
                                  r"this Azure location\. \(request ID e2e-404-NotFound\)$" % (SUB, RG))
        self.assertEqual(self.output(), "one: one000000=10.0.0.4:80/http\nerror: %s\n" % message)
        self.assertFalse([r for r in fake.seen() if "/three/" in r.path])

    def test_throttled(self):
        cases = [
            # (case, the fault, the error (a pattern) or None, requests of the VM listing)
            ("a short wait, then the answer",
             arm_error(429, "TooManyRequests", "slow down", headers=[("Retry-After", "1")]), None, 2),
            ("twenty minutes: not waited for",
             arm_error(429, "OperationNotAllowed", "too many requests", headers=[("Retry-After", "1200")]),
             r"^GET \S+/virtualMachines: RESPONSE 429: 429 Too Many Requests: ERROR CODE: OperationNotAllowed: "
             r"too many requests \(request ID e2e-429-OperationNotAllowed\)$", 1),
        ]
        for case, fault, error, requests in cases:
            with self.subTest(case=case):
                fake = self.serve({"web": scale_set("web", ["10.0.0.4"])})
                fake.fail("vms", fault)
                status, _, stderr = self.once("--group", "web")
                self.assertEqual(len(fake.seen("vms")), requests)
                if error is None:
                    self.assertEqual(status, 0, stderr)
                    self.assertEqual(self.output(), "web: web000000=10.0.0.4:80/http\n")
                else:
                    self.assertEqual(status, 1, stderr)
                    (message,) = self.errors(stderr)
                    self.assertRegex(message, error)

    def test_a_revoked_token_is_replaced_in_the_next_pass(self):
        fake = self.serve({"web": scale_set("web", ["10.0.0.4"])})
        daemon = harness.Daemon(["azure", "--nodefile", self.template + ":" + self.out, "--group", "web",
                                 "--every", "300ms"], env=self.env)
        self.addCleanup(daemon.stop)
        whole = "web: web000000=10.0.0.4:80/http\n"
        harness.wait_for(lambda: self.output() == whole, what="the first output")
        # The service stops taking the token: that pass fails with the 401,
        # the next one asks Entra ID for a new token and lists again.
        fake.revoke_all()
        daemon.wait_stderr(lambda lines: any("RESPONSE 401" in l for l in lines), what="the 401")
        harness.wait_for(lambda: any(r.header("Authorization") == "Bearer token-2" for r in fake.seen("vms")),
                         what="a request with the new token")
        harness.wait_for(lambda: self.output() == whole, what="the output again")
        self.assertIsNone(daemon.proc.poll())
        daemon.stop()
        self.assertEqual(len(fake.seen("token")), 2)
        self.assertEqual(fake.problems(), [])
        for text in daemon.stderr_lines():
            self.assertNotIn(SECRET, text)
            self.assertNotIn("token-", text)

    def test_wrong_secret(self):
        self.serve({"web": scale_set("web", ["10.0.0.4"])})
        self.env["AZURE_CLIENT_SECRET"] = "not-the-secret"
        status, _, stderr = self.once("--group", "web")
        self.assertEqual(status, 1, stderr)
        (message,) = self.errors(stderr)
        self.assertIn("invalid_client", message)
        self.assertIn("AADSTS7000215", message)
        self.assertNotIn("not-the-secret", stderr)


class StartTest(AzureSourceTestCase):
    def test_refused_at_start_without_a_request(self):
        cases = [
            ({"AZURE_BASE_GROUP_NAME": None}, [],
             "no resource group given (neither via --resourcegroup nor $AZURE_BASE_GROUP_NAME)"),
            ({"AZURE_SUBSCRIPTION_ID": ""}, [],
             "no subscription ID given (neither via --subscriptionid nor $AZURE_SUBSCRIPTION_ID)"),
            ({"AZURE_TENANT_ID": None}, [],
             "azure unable to get credentials from env missing environment variable AZURE_TENANT_ID"),
            ({"AZURE_CLIENT_SECRET": None}, [],
             "azure unable to get credentials from env incomplete environment variable configuration. Only "
             "AZURE_TENANT_ID and AZURE_CLIENT_ID are set"),
            ({"AZURE_ENVIRONMENT": "AzureGermanCloud"}, [],
             "azure unable to get credentials from env invalid value \"AzureGermanCloud\" for environment "
             "variable AZURE_ENVIRONMENT. Valid values are AzureChina, AzureGovernment, and AzurePublic"),
            ({"AZURE_RESOURCE_MANAGER_ENDPOINT": "http://127.0.0.1:1"}, [],
             "azure unable to instantiate vm scale set client invalid value \"http://127.0.0.1:1\" for "
             "environment variable AZURE_RESOURCE_MANAGER_ENDPOINT: an https URL is required"),
        ]
        for changes, extra, error in cases:
            with self.subTest(changes=changes):
                fake = self.serve({"web": scale_set("web", ["10.0.0.4"])})
                for name, value in changes.items():
                    if value is None:
                        self.env.pop(name, None)
                    else:
                        self.env[name] = value
                status, stdout, stderr = self.once("--group", "web", *extra)
                self.assertEqual(status, 1, stderr)
                self.assertIn(error, stderr)
                self.assertEqual(fake.seen(), [])


if __name__ == "__main__":
    unittest.main()
