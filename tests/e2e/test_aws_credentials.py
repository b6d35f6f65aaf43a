"""The AWS client layer against fake AWS services on loopback, driven through
aws_probe: which credentials the configuration leads to (environment keys,
roles assumed through STS, web identity, container credentials, instance
metadata), when they are fetched again and what happens when that fails,
the SigV4 signature of every request as the service recomputes it,
certificate checks of HTTPS endpoints, configurations that fail to load,
and that no secret ever shows in the output.

The whole module runs in a network namespace of its own in which only
loopback is up, so that nothing can reach an address elsewhere, even by
mistake: the module starts itself again under unshare(1)."""

import collections
import os
import subprocess
import threading
import unittest

import fake_aws
import fake_k8s
import harness
import isolation
from fake_aws import DROP, plant

PROBE = os.environ.get("AWS_PROBE_BIN", "")
REGION = "eu-central-1"
ROLE_ARN = "arn:aws:iam::123456789012:role/e2e"

# Set in the environment of the module started again inside the namespace.
_ISOLATED = "TARNWATCH_AWS_E2E_ISOLATED"

PKI = None

# Standard output and error of every probe that ran, for the final check
# that no planted secret shows anywhere.
OUTPUTS = []
_outputs_lock = threading.Lock()


def setUpModule():
    global PKI
    isolation.isolate_network(_ISOLATED)
    if not PROBE:
        raise AssertionError("AWS_PROBE_BIN is not set")
    PKI = fake_k8s.PKI(harness.module_directory("tarnwatch-aws-pki-"))


def tearDownModule():
    with _outputs_lock:
        leaks = [(test, fake_aws.leaked(text)) for test, text in OUTPUTS if fake_aws.leaked(text)]
    if leaks:
        raise AssertionError("secrets in the output of the probe: %s" % leaks)


Round = collections.namedtuple("Round", "akid expiry status source")


class ProbeRun:
    def __init__(self, status, stdout, stderr):
        self.status = status
        self.stdout = stdout
        self.stderr = stderr
        self.rounds = []
        for line in stdout.splitlines():
            words = line.split(" ", 4)
            if len(words) != 5 or words[0] != "credentials":
                raise AssertionError("unexpected line from the probe: %r" % line)
            self.rounds.append(Round(*words[1:]))
        self.errors = [line[len("error: "):] for line in stderr.splitlines() if line.startswith("error: ")]

    def __repr__(self):
        return "probe exit %s\nstdout:\n%s\nstderr:\n%s" % (self.status, self.stdout, self.stderr)


class AwsTestCase(unittest.TestCase):
    def setUp(self):
        self.dir = harness.TempDir()
        self.addCleanup(self.dir.cleanup)
        os.makedirs(self.dir / "home", exist_ok=True)

    def start_fake(self, *services, cert=None):
        """Fake services for one probe (EC2 and the given ones), and the
        probe's environment: every endpoint on loopback (any service the test
        did not start goes to a fake that flags the request), instance
        metadata off, no proxies, configuration files of the test's own."""
        fake = fake_aws.FakeAws(REGION)
        self.addCleanup(fake.close)
        urls = {service: fake.listen(service, cert) for service in ("ec2",) + services}
        urls["unexpected"] = fake.listen("unexpected")
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.dir / "home",
            "AWS_CONFIG_FILE": self.dir.write("config", ""),
            "AWS_SHARED_CREDENTIALS_FILE": self.dir.write("credentials", ""),
            "AWS_EC2_METADATA_DISABLED": "true",
            "AWS_ENDPOINT_URL": urls["unexpected"],
            "AWS_ENDPOINT_URL_EC2": urls["ec2"],
            "AWS_REGION": REGION,
            "AWS_MAX_ATTEMPTS": "1",
        }
        if "sts" in urls:
            env["AWS_ENDPOINT_URL_STS"] = urls["sts"]
        # The sanitizers' settings, when the build has them.
        for name, value in os.environ.items():
            if name.split("_")[0] in ("ASAN", "LSAN", "UBSAN", "TSAN", "MSAN"):
                env[name] = value
        return fake, urls, env

    def start_probe(self, env, *args):
        return subprocess.Popen([PROBE] + list(args), env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def finish_probe(self, proc, timeout=30):
        try:
            stdout, stderr = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            stdout, stderr = proc.communicate()
            self.fail("the probe did not end: %s" % stderr.decode(errors="replace"))
        out, err = stdout.decode(errors="replace"), stderr.decode(errors="replace")
        with _outputs_lock:
            OUTPUTS.append((self.id(), out + err))
        self.assertEqual(fake_aws.leaked(out + err), [], "a secret in the output:\n" + out + err)
        return ProbeRun(proc.returncode, out, err)

    def probe(self, env, *args):
        return self.finish_probe(self.start_probe(env, *args))

    def assert_clean(self, fake):
        self.assertEqual(fake.failures(), [])
        self.assertEqual(fake.count("unexpected"), 0)

    def assert_signed_by(self, fake, akids):
        """The EC2 requests were signed, in this order, by these keys."""
        self.assertEqual([r.akid for r in fake.seen("ec2")], list(akids))

    def write_profiles(self, config="", credentials=""):
        self.dir.write("config", config)
        self.dir.write("credentials", credentials)


class StaticKeysTest(AwsTestCase):
    def test_environment_keys_sign_the_ec2_request(self):
        akid = "AKIAE2EENV0001"
        secret, token = plant("secret-key"), plant("session-token")
        keys = {"AWS_ACCESS_KEY_ID": akid, "AWS_SECRET_ACCESS_KEY": secret}
        # (case, environment, probe arguments, the secret EC2 knows, session token, EC2 path, status)
        cases = [
            ("long-term keys", keys, [], secret, "", "/", "200"),
            ("keys with a session token", dict(keys, AWS_SESSION_TOKEN=token), [], secret, token, "/", "200"),
            ("the older variable names", {"AWS_ACCESS_KEY": akid, "AWS_SECRET_KEY": secret}, [], secret, "", "/",
             "200"),
            ("region from the command line", dict(keys, AWS_REGION="us-west-2"), ["--region", REGION], secret, "",
             "/", "200"),
            ("endpoint with a path", dict(keys, AWS_ENDPOINT_URL_EC2="{ec2}/api/ec2"), [], secret, "", "/api/ec2",
             "200"),
            ("one endpoint for every service", dict(keys, AWS_ENDPOINT_URL="{ec2}", AWS_ENDPOINT_URL_EC2=None), [],
             secret, "", "/", "200"),
            # The fake's check is no formality: another secret is refused.
            ("a secret EC2 does not know", keys, [], plant("secret-key"), "", "/", "403"),
        ]
        for case, extra, args, known_secret, known_token, path, status in cases:
            with self.subTest(case=case):
                fake, urls, env = self.start_fake()
                fake.add_key(akid, known_secret, known_token)
                fake.ec2_path = path
                for name, value in extra.items():
                    if value is None:
                        del env[name]
                    else:
                        env[name] = value.format(ec2=urls["ec2"])
                run = self.probe(env, *args)
                self.assertEqual(run.status, 0, run)
                self.assertEqual(run.stderr, "")
                self.assertEqual(run.rounds, [Round(akid, "never", status, "environment")])
                self.assert_signed_by(fake, [akid])
                if status == "200":
                    self.assert_clean(fake)
                else:
                    self.assertEqual([p.split(" (")[0] for p in fake.failures()],
                                     ["ec2 POST /: signature does not match"])

class AssumeRoleTest(AwsTestCase):
    def test_role_assumed_with_the_keys_of_a_source_profile(self):
        base_akid = "AKIAE2EBASE0001"
        base_secret, base_token = plant("secret-key"), plant("session-token")
        # (case, config, credentials, session token of the source keys, form fields STS must see, hops)
        cases = [
            ("long-term source keys, defaults",
             "[profile dev]\nrole_arn = %s\nsource_profile = base\n" % ROLE_ARN,
             "[base]\naws_access_key_id = %s\naws_secret_access_key = %s\n" % (base_akid, base_secret),
             "", {"DurationSeconds": "900", "ExternalId": None, "RoleSessionName": None}, 1),
            ("source keys with a session token, duration, external id and session name",
             "[profile dev]\nrole_arn = %s\nsource_profile = base\nduration_seconds = 3600\n"
             "external_id = ext:e2e/1\nrole_session_name = e2e-dev@tarn\n" % ROLE_ARN,
             "[base]\naws_access_key_id = %s\naws_secret_access_key = %s\naws_session_token = %s\n"
             % (base_akid, base_secret, base_token),
             base_token, {"DurationSeconds": "3600", "ExternalId": "ext:e2e/1", "RoleSessionName": "e2e-dev@tarn"},
             1),
            # dev's role is assumed with the credentials of mid's role.
            ("a role assumed with the credentials of another role",
             "[profile dev]\nrole_arn = %s-dev\nsource_profile = mid\n[profile mid]\nrole_arn = %s-mid\n"
             "source_profile = base\n" % (ROLE_ARN, ROLE_ARN),
             "[base]\naws_access_key_id = %s\naws_secret_access_key = %s\n" % (base_akid, base_secret),
             "", {"DurationSeconds": "900", "ExternalId": None, "RoleSessionName": None}, 2),
        ]
        for case, config, credentials, token, form, hops in cases:
            with self.subTest(case=case):
                fake, urls, env = self.start_fake("sts")
                fake.add_key(base_akid, base_secret, token)
                fake.duration_seconds = form["DurationSeconds"]
                fake.external_id = form["ExternalId"]
                fake.session_name = form["RoleSessionName"]
                roles = [ROLE_ARN] if hops == 1 else [ROLE_ARN + "-mid", ROLE_ARN + "-dev"]
                fake.role_arn = roles
                self.write_profiles(config, credentials)
                env["AWS_PROFILE"] = "dev"
                run = self.probe(env)
                self.assertEqual(run.status, 0, run)
                self.assertEqual(run.stderr, "")
                self.assert_clean(fake)
                issued = fake.issued["sts"]
                self.assertEqual(len(issued), hops)
                sts = fake.seen("sts")
                # Each role is assumed with the credentials before it, the
                # first with the source profile's keys.
                self.assertEqual([r.akid for r in sts], [base_akid] + [k.akid for k in issued[:-1]])
                self.assertEqual([r.form["RoleArn"] for r in sts], roles)
                self.assertEqual([r.header("X-Amz-Security-Token") for r in sts],
                                 [token or None] + [k.token for k in issued[:-1]])
                if form["RoleSessionName"] is None:
                    # The default session name: the time in nanoseconds.
                    for r in sts:
                        self.assertRegex(r.form["RoleSessionName"], r"^\d{19}$")
                last = issued[-1]
                self.assertEqual(run.rounds, [Round(last.akid, str(last.expires), "200", "role " + roles[-1])])
                self.assert_signed_by(fake, [last.akid])
                self.assertEqual(fake.seen("ec2")[0].header("X-Amz-Security-Token"), last.token)


class WebIdentityTest(AwsTestCase):
    def test_token_file_is_read_again_for_every_fetch(self):
        fake, urls, env = self.start_fake("sts")
        # The third token ends in a newline, which belongs to the token.
        tokens = [plant("web-identity"), plant("web-identity"), plant("web-identity") + "\n"]
        token_file = self.dir.write("token", tokens[0])
        fake.web_identity_token = tokens[0]
        # Credentials for a minute are inside the refresh margin: every
        # round fetches new ones.
        fake.lifetime["sts"] = 60
        sent = []

        def next_token(request):
            sent.append(request.form["WebIdentityToken"])
            if len(sent) < len(tokens):
                self.dir.write("token", tokens[len(sent)])
                fake.web_identity_token = tokens[len(sent)]

        fake.after["sts"] = next_token
        # Web identity from the environment wins over the profile's keys.
        self.write_profiles("[default]\naws_access_key_id = AKIAE2EUNUSED01\naws_secret_access_key = %s\n"
                            % plant("secret-key"))
        env.update(AWS_WEB_IDENTITY_TOKEN_FILE=token_file, AWS_ROLE_ARN=ROLE_ARN)
        run = self.probe(env, "--count", "3", "--interval-ms", "50")
        self.assertEqual(run.status, 0, run)
        self.assertEqual(run.stderr, "")
        self.assert_clean(fake)
        self.assertEqual(sent, tokens)
        for request in fake.seen("sts"):
            self.assertIsNone(request.header("Authorization"))
            self.assertEqual(request.form["Action"], "AssumeRoleWithWebIdentity")
            self.assertRegex(request.form["RoleSessionName"], r"^\d{19}$")
        issued = fake.issued["sts"]
        self.assertEqual(run.rounds, [Round(k.akid, str(k.expires), "200", "web identity for role " + ROLE_ARN)
                                      for k in issued])
        self.assert_signed_by(fake, [k.akid for k in issued])

    def test_rejected_token(self):
        fake, urls, env = self.start_fake("sts")
        fake.web_identity_token = plant("web-identity")
        env.update(AWS_WEB_IDENTITY_TOKEN_FILE=self.dir.write("token", plant("web-identity")),
                   AWS_ROLE_ARN=ROLE_ARN, AWS_ROLE_SESSION_NAME="e2e", AWS_MAX_ATTEMPTS="2")
        run = self.probe(env)
        self.assertEqual(run.status, 0, run)
        self.assertEqual(run.rounds, [])
        self.assertEqual(len(run.errors), 1, run)
        self.assertIn("InvalidIdentityToken", run.errors[0])
        # STS may reject a token that its identity provider has not
        # published yet: the call is tried again.
        self.assertEqual(fake.count("sts"), 2)
        self.assertEqual(fake.count("ec2"), 0)


class ContainerCredentialsTest(AwsTestCase):
    def test_authorization_token_is_read_again_for_every_fetch(self):
        for case in ("token file", "token in the environment"):
            with self.subTest(case=case):
                fake, urls, env = self.start_fake("container")
                fake.lifetime["container"] = 60
                env["AWS_CONTAINER_CREDENTIALS_FULL_URI"] = urls["container"] + "/creds"
                env["AWS_CONTAINER_AUTHORIZATION_TOKEN"] = plant("container-auth")
                if case == "token file":
                    tokens = [plant("container-auth") for _ in range(3)]
                    env["AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE"] = self.dir.write("auth", tokens[0])
                    fake.container_token = tokens[0]

                    def next_token(request, tokens=tokens):
                        done = len(fake.issued["container"])
                        if done < len(tokens):
                            self.dir.write("auth", tokens[done])
                            fake.container_token = tokens[done]

                    fake.after["container"] = next_token
                else:
                    tokens = [env["AWS_CONTAINER_AUTHORIZATION_TOKEN"]] * 3
                    fake.container_token = tokens[0]
                run = self.probe(env, "--count", "3", "--interval-ms", "50")
                self.assertEqual(run.status, 0, run)
                self.assertEqual(run.stderr, "")
                self.assert_clean(fake)
                self.assertEqual([r.header("Authorization") for r in fake.seen("container")], tokens)
                issued = fake.issued["container"]
                self.assertEqual(run.rounds, [Round(k.akid, str(k.expires), "200", "container credentials")
                                              for k in issued])
                self.assert_signed_by(fake, [k.akid for k in issued])

    def test_failed_refresh_keeps_valid_credentials_but_never_expired_ones(self):
        # The credentials expire 3 to 4 seconds after they are handed out,
        # well inside the refresh margin, so every round fetches; only the
        # first fetch succeeds. Round two (after 2.2 s) still has them, round
        # three (after 4.4 s) must not use them.
        faults = [500, 503, DROP]
        runs = []
        for fault in faults:
            fake, urls, env = self.start_fake("container")
            fake.lifetime["container"] = 3
            fake.container_token = plant("container-auth")
            fake.fail("container", None, then=fault)
            env.update(AWS_CONTAINER_CREDENTIALS_FULL_URI=urls["container"] + "/creds",
                       AWS_CONTAINER_AUTHORIZATION_TOKEN=fake.container_token)
            runs.append((fault, fake, self.start_probe(env, "--count", "3", "--interval-ms", "2200")))
        for fault, fake, proc in runs:
            with self.subTest(fault=fault):
                run = self.finish_probe(proc)
                self.assertEqual(run.status, 0, run)
                self.assertEqual(fake.failures(), [])
                played = [r.fault for r in fake.seen("container")]
                if fault == DROP:
                    # A request whose reused connection closes unanswered is
                    # sent once more on a new one by the HTTP layer.
                    self.assertEqual(played[0], None)
                    self.assertEqual(set(played[1:]), {DROP})
                    self.assertLessEqual(len(played), 5)
                else:
                    self.assertEqual(played, [None, fault, fault])
                (key,) = fake.issued["container"]
                self.assertEqual(run.rounds, [Round(key.akid, str(key.expires), "200", "container credentials")] * 2)
                self.assertEqual(len(run.errors), 1, run)
                self.assertIn("container credentials", run.errors[0])
                self.assert_signed_by(fake, [key.akid] * 2)


class InstanceMetadataTest(AwsTestCase):
    def test_token_role_credentials_and_refresh_before_expiry(self):
        fake, urls, env = self.start_fake("imds")
        del env["AWS_EC2_METADATA_DISABLED"]
        env["AWS_EC2_METADATA_SERVICE_ENDPOINT"] = urls["imds"]
        # The credentials are due for a refresh 2.5 to 3.5 seconds after they
        # are handed out: round two (after 2 s) keeps them, round three (after
        # 4 s) fetches new ones. The session token lasts 2 seconds, so that
        # round three needs a new one too.
        fake.lifetime["imds"] = 5 * 60 + 2.5
        fake.imds_ttl_granted = 2
        run = self.probe(env, "--count", "3", "--interval-ms", "2000")
        self.assertEqual(run.status, 0, run)
        self.assertEqual(run.stderr, "")
        self.assert_clean(fake)
        credentials = "/latest/meta-data/iam/security-credentials/"
        fetch = [("PUT", "/latest/api/token"), ("GET", credentials), ("GET", credentials + "e2e-role")]
        self.assertEqual([(r.method, r.path) for r in fake.seen("imds")], fetch * 2)
        for put in fake.seen("imds", "/latest/api/token"):
            self.assertEqual(put.header("X-Aws-Ec2-Metadata-Token-Ttl-Seconds"), "300")
        first, second = fake.issued["imds"]
        self.assertEqual(run.rounds, [Round(first.akid, str(first.expires), "200", "instance metadata")] * 2 +
                         [Round(second.akid, str(second.expires), "200", "instance metadata")])
        self.assert_signed_by(fake, [first.akid, first.akid, second.akid])


class CertificateTest(AwsTestCase):
    def test_https_endpoints_are_verified_against_the_bundle(self):
        other_ca = PKI.other_ca_cert
        # (case, server certificate, environment, whether the requests go through)
        cases = [
            ("AWS_CA_BUNDLE holds the CA", PKI.server, {"AWS_CA_BUNDLE": PKI.ca_cert, "SSL_CERT_FILE": other_ca},
             True),
            ("the default store holds the CA", PKI.server, {"SSL_CERT_FILE": PKI.ca_cert}, True),
            ("no bundle", PKI.server, {"SSL_CERT_FILE": other_ca}, False),
            ("AWS_CA_BUNDLE replaces the default store", PKI.server,
             {"AWS_CA_BUNDLE": other_ca, "SSL_CERT_FILE": PKI.ca_cert}, False),
            ("a certificate for another name", PKI.wrong_name, {"AWS_CA_BUNDLE": PKI.ca_cert}, False),
        ]
        akid, secret = "AKIAE2EBASE0002", plant("secret-key")
        for case, cert, extra, works in cases:
            with self.subTest(case=case):
                fake, urls, env = self.start_fake("sts", cert=cert)
                fake.add_key(akid, secret)
                self.write_profiles("[profile dev]\nrole_arn = %s\nsource_profile = base\n" % ROLE_ARN,
                                    "[base]\naws_access_key_id = %s\naws_secret_access_key = %s\n" % (akid, secret))
                env.update(extra, AWS_PROFILE="dev", SSL_CERT_DIR=self.dir / "home")
                run = self.probe(env)
                self.assertEqual(run.status, 0, run)
                self.assert_clean(fake)
                if works:
                    (key,) = fake.issued["sts"]
                    self.assertEqual(run.rounds, [Round(key.akid, str(key.expires), "200", "role " + ROLE_ARN)])
                    self.assertEqual(fake.count("sts"), 1)
                    self.assert_signed_by(fake, [key.akid])
                else:
                    self.assertEqual(run.rounds, [])
                    self.assertEqual(len(run.errors), 1, run)
                    self.assertIn("certificate", run.errors[0].lower())
                    self.assertEqual(fake.requests, [])


class LoadErrorTest(AwsTestCase):
    def test_configurations_that_fail_to_load(self):
        sso = ("[profile corp]\nsso_session = corp-sso\nsso_account_id = 123456789012\nsso_role_name = Admin\n"
               "[sso-session corp-sso]\nsso_start_url = https://corp.example/start\nsso_region = us-east-1\n")
        legacy_sso = ("[profile old]\nsso_start_url = https://corp.example/start\nsso_region = us-east-1\n"
                      "sso_account_id = 123456789012\nsso_role_name = Admin\n")
        loop = ("[profile a]\nrole_arn = %s\nsource_profile = b\n[profile b]\nrole_arn = %s\nsource_profile = a\n"
                % (ROLE_ARN, ROLE_ARN))
        keys = "[other]\naws_access_key_id = AKIAE2EOTHER01\naws_secret_access_key = %s\n" % plant("secret-key")
        # (case, config, credentials, environment, texts the message holds)
        cases = [
            ("AWS_PROFILE names a missing profile", "", keys, {"AWS_PROFILE": "nowhere"}, ["nowhere"]),
            ("an SSO profile", sso, "", {"AWS_PROFILE": "corp"}, ["corp", "not supported"]),
            ("a legacy SSO profile", legacy_sso, "", {"AWS_PROFILE": "old"}, ["old", "not supported"]),
            ("source profiles in a loop", loop, "", {"AWS_PROFILE": "a"}, ["loop"]),
            ("web identity without a role", "", "",
             {"AWS_WEB_IDENTITY_TOKEN_FILE": "{dir}/token"}, ["AWS_ROLE_ARN"]),
            ("container credentials over http elsewhere", "", "",
             {"AWS_CONTAINER_CREDENTIALS_FULL_URI": "http://192.0.2.10/creds"}, ["192.0.2.10", "loopback"]),
            ("container credentials over http on the link", "", "",
             {"AWS_CONTAINER_CREDENTIALS_FULL_URI": "http://169.254.170.3:8080/creds"}, ["169.254.170.3"]),
            ("container credentials over http to IPv6", "", "",
             {"AWS_CONTAINER_CREDENTIALS_FULL_URI": "http://[2001:db8::23]:80/creds"}, ["2001:db8::23"]),
            ("a CA bundle that does not exist", "", "",
             {"AWS_CA_BUNDLE": "{dir}/missing.pem"}, ["AWS_CA_BUNDLE", "missing.pem"]),
        ]
        for case, config, credentials, extra, texts in cases:
            with self.subTest(case=case):
                fake, urls, env = self.start_fake("sts", "container")
                self.write_profiles(config, credentials)
                self.dir.write("token", plant("web-identity"))
                env.update({name: value.format(dir=self.dir.path) for name, value in extra.items()})
                run = self.probe(env)
                self.assertEqual(run.status, 1, run)
                self.assertEqual(run.stdout, "")
                self.assertEqual(len(run.stderr.splitlines()), 1, run)
                self.assertTrue(run.stderr.startswith("load: "), run)
                for text in texts:
                    self.assertIn(text, run.stderr)
                self.assertEqual(fake.requests, [])
