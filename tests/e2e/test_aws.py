"""The aws source against a fake EC2 over real TLS on loopback: the listing
page by page and how instances become nodes, where the listing ends, what a
refused, throttled, failing or cut request gives, a running daemon through
changes and failures, the credentials (environment keys, a profile in the
credentials file of the account the daemon runs as, container credentials),
and that no secret shows in the output or on standard error.

The fake EC2 recomputes the SigV4 signature of every request and checks its
form (one filter with the group names in order, MaxResults, NextToken as it
was handed out). The certificate authority is made by openssl when the
module starts and trusted through AWS_CA_BUNDLE.

The module runs in a network namespace of its own in which only loopback is
up, so that nothing can reach an address elsewhere, even by mistake: it
starts itself again under unshare(1). Instance metadata is turned off and
every endpoint points at a fake.

Where the credentials file is looked for by default: the daemon takes the
home directory of its account from the user database, not from HOME. The
tests that need it run the daemon in a mount namespace of its own, with a
passwd file of the test's bind-mounted over /etc/passwd (and an
nsswitch.conf that reads only the files), so that the account the daemon
runs as (root inside the namespace) has a home directory under the test's
temporary directory, or has no entry at all."""

import os
import subprocess
import threading
import unittest

import fake_aws
import fake_k8s
import harness
import isolation
from fake_aws import DROP, Ec2Instance, Page, ec2_error, plant
from harness import wait_for

REGION = "eu-central-1"
AKID = "AKIAE2EAWSSRC001"

# Shows the groups, their nodes and the error, but not the time stamp.
LISTING = "{{range .List}}{{.Name}}:{{range .Nodes}} {{.Name}}={{.IP}}:{{.Port}}/{{.Proto}}{{end}}\n{{end}}" \
          "{{if .Err}}error: {{.Err}}\n{{end}}"

EVERY = 0.3  # seconds between two passes of the daemon, given as --every

# Set in the environment of the module started again inside the namespace.
_ISOLATED = "TARNWATCH_AWS_SOURCE_E2E_ISOLATED"

PKI = None

# Everything the daemon wrote, for the final check that no planted secret
# shows anywhere.
OUTPUTS = []
_outputs_lock = threading.Lock()


def setUpModule():
    global PKI
    isolation.isolate_network(_ISOLATED)
    PKI = fake_k8s.PKI(harness.module_directory("tarnwatch-aws-src-pki-"))


def tearDownModule():
    with _outputs_lock:
        leaks = [(test, fake_aws.leaked(text)) for test, text in OUTPUTS if fake_aws.leaked(text)]
    if leaks:
        raise AssertionError("secrets in what the daemon wrote: %s" % leaks)


def node(name, ip, group, **kwargs):
    return Ec2Instance(name, ip, group, **kwargs)


def internal(ip):
    """The private DNS name EC2 gives an address in the region."""
    return "ip-%s.%s.compute.internal" % (ip.replace(".", "-"), REGION)


def member(ip, group, **kwargs):
    return Ec2Instance(internal(ip), ip, group, **kwargs)


def line(group, *nodes, port=80, proto="http"):
    """One group of the listing; nodes are addresses with the names EC2
    gives them, put in the order of their names as the daemon sorts them."""
    shown = sorted("%s=%s:%d/%s" % (internal(ip), ip, port, proto) for ip in nodes)
    return group + ":" + "".join(" " + n for n in shown) + "\n"


class AwsSourceTestCase(harness.TestCase):
    def setUp(self):
        super().setUp()
        self.template = self.dir.write("listing.tpl", LISTING)
        self.out = self.dir / "out"
        os.makedirs(self.dir / "home", exist_ok=True)
        self.secret = plant("secret-key")

    def serve(self, pages=None, groups=None):
        """The fake EC2 over TLS (and a fake for any other AWS service, which
        flags every request it gets), the key of the environment known to it,
        and the daemon's environment."""
        if os.path.exists(self.out):
            os.unlink(self.out)
        fake = fake_aws.FakeAws(REGION)
        self.addCleanup(fake.close)
        fake.ec2_pages = pages
        fake.ec2_groups = groups
        fake.add_key(AKID, self.secret)
        self.urls = {"ec2": fake.listen("ec2", PKI.server), "unexpected": fake.listen("unexpected")}
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.dir / "home",
            "USER": "e2e",
            "AWS_CONFIG_FILE": self.dir.write("config", ""),
            "AWS_SHARED_CREDENTIALS_FILE": self.dir.write("credentials", ""),
            "AWS_EC2_METADATA_DISABLED": "true",
            "AWS_ENDPOINT_URL": self.urls["unexpected"],
            "AWS_ENDPOINT_URL_EC2": self.urls["ec2"],
            "AWS_CA_BUNDLE": PKI.ca_cert,
            "AWS_REGION": REGION,
            # One retry at most: the wait before it is up to 2 seconds.
            "AWS_MAX_ATTEMPTS": "2",
            "AWS_ACCESS_KEY_ID": AKID,
            "AWS_SECRET_ACCESS_KEY": self.secret,
        }
        # The sanitizers' settings, when the build has them.
        for name, value in os.environ.items():
            if name.split("_")[0] in ("ASAN", "LSAN", "UBSAN", "TSAN", "MSAN"):
                self.env[name] = value
        return fake

    def change_env(self, changes):
        """Sets the daemon's variables to the values of changes; None unsets."""
        for name, value in changes.items():
            if value is None:
                self.env.pop(name, None)
            else:
                self.env[name] = value

    def args(self, *extra):
        return ["aws", "--nodefile", self.template + ":" + self.out] + list(extra)

    def keep(self, *texts):
        """Checks that no secret shows in texts, and keeps them for the
        module's final check."""
        text = "".join(t or "" for t in texts)
        with _outputs_lock:
            OUTPUTS.append((self.id(), text))
        self.assertEqual(fake_aws.leaked(text), [], "a secret in what the daemon wrote:\n" + text)

    def once(self, *extra, wrapper=()):
        status, stdout, stderr = harness.run(self.args("--once", *extra), env=self.env, timeout=30,
                                             wrapper=wrapper)
        self.keep(stdout, stderr, self.output())
        return status, stdout, stderr

    def assert_clean(self, fake):
        """Every request the fake got was signed and formed as it must be."""
        self.assertEqual(fake.failures(), [])
        self.assertEqual(fake.count("unexpected"), 0)

    @staticmethod
    def tokens(fake):
        """The NextToken of every EC2 request, in order (None: not sent)."""
        return [r.form.get("NextToken") for r in fake.seen("ec2")]


class ListingTest(AwsSourceTestCase):
    def test_pages_groups_and_nodes(self):
        pages = [
            Page([member("10.0.0.11", "web"), member("10.0.1.11", "db"), member("10.0.0.12", "web"),
                  # EC2 leaves groups that were not asked for out, so does the fake.
                  member("10.9.0.1", "other")], token="page/2+=="),
            # A page may come without instances and still not be the last.
            Page([member("10.9.0.2", "other")], token="page 3"),
            Page([
                # Whatever its state, an instance with both is reported.
                member("10.0.0.13", "web", state="stopping"),
                # Without a private address or name, it is left out.
                node(internal("10.0.0.14"), None, "web", state="terminated"),
                node("", "10.0.0.15", "web"),
                member("10.0.1.12", "db", tags=[("aws:autoscaling:groupname", "web")]),
            ]),
        ]
        fake = self.serve(pages, groups=["web", "db", "idle"])
        status, stdout, stderr = self.once("--group", "web", "--group", "db", "--group", "idle",
                                           "--proto", "https")
        self.assertEqual((status, stdout, self.errors(stderr)), (0, "", []), stderr)
        self.assertEqual(self.output(), line("db", "10.0.1.11", "10.0.1.12", port=443, proto="https") +
                         "idle:\n" + line("web", "10.0.0.11", "10.0.0.12", "10.0.0.13", port=443, proto="https"))
        self.assert_clean(fake)
        self.assertEqual(self.tokens(fake), [None, "page/2+==", "page 3"])
        self.assertEqual([r.page for r in fake.seen("ec2")], [0, 1, 2])
        self.assertEqual([r.akid for r in fake.seen("ec2")], [AKID] * 3)

    def test_where_the_listing_ends(self):
        # (case, tokens of the pages, NextToken of each request)
        cases = [
            ("no token: one page", [None], [None]),
            ("an empty token ends the listing", ["t1", ""], [None, "t1"]),
            ("a token that is only blanks is still a token", [" ", None], [None, " "]),
        ]
        for case, tokens, sent in cases:
            with self.subTest(case=case):
                pages = [Page([member("10.0.0.%d" % (i + 1), "web")], token=t) for i, t in enumerate(tokens)]
                fake = self.serve(pages, groups=["web"])
                status, _, stderr = self.once("--group", "web")
                self.assertEqual((status, self.errors(stderr)), (0, []), stderr)
                self.assertEqual(self.output(), line("web", *["10.0.0.%d" % (i + 1) for i in range(len(tokens))]))
                self.assert_clean(fake)
                self.assertEqual(self.tokens(fake), sent)

    def test_region(self):
        # The fake wants requests signed for its region.
        cases = [
            ("AWS_REGION", {}, []),
            ("--region wins over the environment", {"AWS_REGION": "us-west-2"}, ["--region", REGION]),
            ("the profile's region", {"AWS_REGION": None, "AWS_PROFILE": "e2e"}, []),
        ]
        for case, env, extra in cases:
            with self.subTest(case=case):
                fake = self.serve([Page([member("10.0.0.1", "web")])])
                self.dir.write("config", "[profile e2e]\nregion = %s\n" % REGION)
                self.change_env(env)
                status, _, stderr = self.once("--group", "web", *extra)
                self.assertEqual((status, self.errors(stderr)), (0, []), stderr)
                self.assertEqual(self.output(), line("web", "10.0.0.1"))
                self.assert_clean(fake)


class StartupTest(AwsSourceTestCase):
    def test_refused_at_start_without_a_request(self):
        sso = ("[profile corp]\nsso_session = corp-sso\nsso_account_id = 123456789012\nsso_role_name = Admin\n"
               "[sso-session corp-sso]\nsso_start_url = https://corp.example/start\nsso_region = us-east-1\n")
        # (case, command-line words, config file, environment, the message)
        cases = [
            ("no group", [], "", {}, "no group given"),
            ("a profile that does not exist", ["--group", "web"], "", {"AWS_PROFILE": "nowhere"},
             "unable to load default config err: failed to get shared config profile, nowhere"),
            # Keys in the environment would win over any profile.
            ("an SSO profile", ["--group", "web"], sso,
             {"AWS_PROFILE": "corp", "AWS_ACCESS_KEY_ID": None, "AWS_SECRET_ACCESS_KEY": None},
             "unable to load default config err: profile corp gets its credentials from AWS IAM Identity Center "
             "(SSO), which is not supported: give the daemon keys, a role or a credential_process instead"),
            ("a retry count that is no number", ["--group", "web"], "", {"AWS_MAX_ATTEMPTS": "three"},
             "unable to load default config err: "),
        ]
        for case, words, config, env, message in cases:
            with self.subTest(case=case):
                fake = self.serve([Page([member("10.0.0.1", "web")])])
                self.dir.write("config", config)
                self.change_env(env)
                status, stdout, stderr = self.once(*words)
                self.assertEqual((status, stdout, self.output()), (1, "", None), stderr)
                self.assertTrue(stderr.startswith(message) and stderr.count("\n") == 1, stderr)
                if message.endswith(": "):
                    self.assertIn("AWS_MAX_ATTEMPTS", stderr)
                else:
                    self.assertEqual(stderr, message + "\n")
                self.assertEqual(fake.requests, [])


class FailureTest(AwsSourceTestCase):
    PAGES = [Page([member("10.0.0.1", "web")], token="t1"), Page([member("10.0.0.2", "web")])]
    WHOLE = line("web", "10.0.0.1", "10.0.0.2")

    def test_what_a_pass_gives_after_a_failed_request(self):
        throttled = ec2_error("RequestLimitExceeded", 503, "Request limit exceeded.")
        refused = ec2_error("AuthFailure", 401, "AWS was not able to validate the provided access credentials")
        prefix = "operation error EC2: DescribeInstances, "
        # (case, faults of the EC2 requests in order, the fault of every
        # request after them, the error (a pattern) or None, the requests as
        # (NextToken, fault) or None when the HTTP layer decides how many)
        cases = [
            ("throttled, then answered", [throttled], None, None,
             [(None, throttled), (None, None), ("t1", None)]),
            ("refused: not tried again", [refused], None,
             prefix + r"https response error StatusCode: 401, RequestID: req-\d+, api error AuthFailure: "
                      r"AWS was not able to validate the provided access credentials",
             [(None, refused)]),
            ("the second page fails until the attempts are spent", [None, 500, 500], None,
             prefix + r"exceeded maximum number of attempts, 2, https response error StatusCode: 500, "
                      r"RequestID: req-\d+, api error InternalError: We encountered an internal error\. "
                      r"Please try again\.",
             [(None, None), ("t1", 500), ("t1", 500)]),
            ("a cut connection, then an answer", [DROP], None, None,
             [(None, DROP), (None, None), ("t1", None)]),
            ("the connection of the second page is cut every time", [None], DROP,
             prefix + r"exceeded maximum number of attempts, 2, request send failed, "
                      r"Post \"https://127\.0\.0\.1:\d+/\": empty reply from server", None),
        ]
        for case, faults, then, error, requests in cases:
            with self.subTest(case=case):
                fake = self.serve(self.PAGES, groups=["web"])
                fake.fail("ec2", *faults, then=then)
                status, _, stderr = self.once("--group", "web")
                self.assert_clean(fake)
                played = [(r.form.get("NextToken"), r.fault) for r in fake.seen("ec2")]
                if requests is not None:
                    self.assertEqual(played, requests)
                if error is None:
                    self.assertEqual((status, self.errors(stderr)), (0, []), stderr)
                    self.assertEqual(self.output(), self.WHOLE)
                else:
                    # The error on standard error and in the output, and no
                    # group at all: not even those of the pages before.
                    self.assertEqual(status, 1, stderr)
                    (message,) = self.errors(stderr)
                    self.assertRegex(message, "^" + error + "$")
                    self.assertEqual(self.output(), "error: %s\n" % message)
                if requests is None:
                    # A request cut on a connection that served the page
                    # before is sent again at once on a new one, so the
                    # second page takes two or three requests.
                    self.assertEqual(played[0], (None, None))
                    self.assertEqual(set(played[1:]), {("t1", DROP)})
                    self.assertIn(len(played), (3, 4))


class DaemonTest(AwsSourceTestCase):
    def test_changes_and_failures_pass_after_pass(self):
        fake = self.serve([Page([member("10.0.0.1", "web"), member("10.0.1.1", "db")], token="t1"),
                           Page([member("10.0.0.2", "web")])], groups=["web", "db"])
        daemon = harness.Daemon(self.args("--group", "web", "--group", "db", "--every", "%dms" % (EVERY * 1000)),
                                env=self.env)
        self.addCleanup(daemon.stop)

        def wait_output(expected):
            try:
                wait_for(lambda: self.output() == expected, timeout=15, what="the output")
            except AssertionError:
                self.assertEqual(self.output(), expected)

        first = line("db", "10.0.1.1") + line("web", "10.0.0.1", "10.0.0.2")
        wait_output(first)

        # A node more on the second page.
        fake.ec2_pages = [fake.ec2_pages[0], Page([member("10.0.0.2", "web"), member("10.0.1.2", "db")])]
        second = line("db", "10.0.1.1", "10.0.1.2") + line("web", "10.0.0.1", "10.0.0.2")
        wait_output(second)

        # Refused: every pass reports the error, and the daemon goes on.
        fake.fail("ec2", then=ec2_error("AuthFailure", 401, "AWS was not able to validate the provided "
                                                             "access credentials"))
        wait_for(lambda: (self.output() or "").startswith("error: "), what="the error in the output")
        daemon.wait_stderr(lambda lines: sum("api error AuthFailure" in l for l in lines) >= 2,
                           what="the error of two passes")
        self.assertRegex(self.output(), r"^error: operation error EC2: DescribeInstances, https response error "
                                        r"StatusCode: 401, RequestID: req-\d+, api error AuthFailure: AWS was not "
                                        r"able to validate the provided access credentials\n$")

        # Answered again: the groups come back.
        fake.fail("ec2", then=None)
        wait_output(second)
        self.assertIsNone(daemon.proc.poll())
        daemon.stop()
        self.keep(daemon.stdout_text(), "".join(daemon.stderr_lines()), self.output())

        self.assert_clean(fake)
        # Every pass lists from the first page: the second page is asked for
        # right after the first was answered, and only then.
        requests = [(r.form.get("NextToken"), r.fault is None) for r in fake.seen("ec2")]
        for before, after in zip(requests, requests[1:]):
            self.assertEqual(after[0] == "t1", before == (None, True), requests)
        self.assertEqual([l for l in daemon.stderr_lines() if "Generating new nodefile" not in l
                          and "api error AuthFailure" not in l], [])


class CredentialsTest(AwsSourceTestCase):
    def account(self, passwd):
        """A command prefix that runs the daemon with passwd as the user
        database; None when no mount namespace can be made here."""
        passwd_file = self.dir.write("passwd", passwd)
        nsswitch = self.dir.write("nsswitch.conf", "passwd: files\ngroup: files\n")
        wrapper = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                   'mount --bind "%s" /etc/passwd && mount --bind "%s" /etc/nsswitch.conf && exec "$@"'
                   % (passwd_file, nsswitch), "sh"]
        probe = subprocess.run(wrapper + ["true"], capture_output=True)
        if probe.returncode != 0:
            self.skipTest("cannot make a mount namespace: " + probe.stderr.decode(errors="replace").strip())
        return wrapper

    def test_profile_in_the_credentials_file_of_the_account(self):
        uid = os.getuid()
        keys = {where: ("AKIAE2E%s01" % where.upper()[:8], plant("secret-key"))
                for where in ("account", "home", "named")}
        account_home = self.dir / "account"
        for where, home in (("account", account_home), ("home", self.dir / "home")):
            os.makedirs(os.path.join(home, ".aws"), exist_ok=True)
            with open(os.path.join(home, ".aws", "credentials"), "w") as f:
                f.write("[e2e]\naws_access_key_id = %s\naws_secret_access_key = %s\n" % keys[where])
        named = self.dir.write("named-credentials", "[e2e]\naws_access_key_id = %s\naws_secret_access_key = %s\n"
                               % keys["named"])
        entry = "e2e:x:%d:%d:e2e:%s:/bin/sh\n" % (uid, os.getgid(), account_home)
        other = "someone:x:%d:%d::/nonexistent:/bin/sh\n" % (uid + 1, os.getgid())
        # (case, passwd, AWS_SHARED_CREDENTIALS_FILE (None: unset), HOME, the key that signs or the error)
        cases = [
            ("unset: the account's home, not HOME", entry + other, None, self.dir / "home", "account"),
            ("no account entry: HOME", other, None, self.dir / "home", "home"),
            ("set empty: the loading's default, under HOME", entry, "", self.dir / "home", "home"),
            ("set: that file", entry, named, self.dir / "home", "named"),
            ("no account entry and no HOME", other, None, "",
             "unable to set shared credentials file cannot retrieve current user: user: unknown userid %d, and "
             "$HOME not set in the environment" % uid),
        ]
        for case, passwd, variable, home, want in cases:
            with self.subTest(case=case):
                fake = self.serve([Page([member("10.0.0.1", "web")])])
                for where, (akid, secret) in keys.items():
                    fake.add_key(akid, secret)
                self.change_env({"AWS_ACCESS_KEY_ID": None, "AWS_SECRET_ACCESS_KEY": None,
                                 "AWS_SHARED_CREDENTIALS_FILE": variable, "HOME": home, "AWS_PROFILE": "e2e"})
                status, _, stderr = self.once("--group", "web", wrapper=self.account(passwd))
                if want in keys:
                    self.assertEqual((status, self.errors(stderr)), (0, []), stderr)
                    self.assertEqual(self.output(), line("web", "10.0.0.1"))
                    self.assertEqual([r.akid for r in fake.seen("ec2")], [keys[want][0]])
                    self.assert_clean(fake)
                else:
                    self.assertEqual((status, stderr), (1, want + "\n"))
                    self.assertIsNone(self.output())
                    self.assertEqual(fake.requests, [])

    def test_container_credentials(self):
        fake = self.serve([Page([member("10.0.0.1", "web")], token="t1"), Page([member("10.0.0.2", "web")])])
        url = fake.listen("container")
        fake.container_token = plant("container-auth")
        self.change_env({"AWS_ACCESS_KEY_ID": None, "AWS_SECRET_ACCESS_KEY": None,
                         "AWS_CONTAINER_CREDENTIALS_FULL_URI": url + "/creds",
                         "AWS_CONTAINER_AUTHORIZATION_TOKEN": fake.container_token})
        status, _, stderr = self.once("--group", "web")
        self.assertEqual((status, self.errors(stderr)), (0, []), stderr)
        self.assertEqual(self.output(), line("web", "10.0.0.1", "10.0.0.2"))
        self.assert_clean(fake)
        # Fetched once, and used for both pages with its session token.
        (key,) = fake.issued["container"]
        self.assertEqual([(r.akid, r.header("X-Amz-Security-Token")) for r in fake.seen("ec2")],
                         [(key.akid, key.token)] * 2)


if __name__ == "__main__":
    unittest.main()
