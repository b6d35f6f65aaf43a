"""The command line as users meet it: usage and version, the exit statuses,
option errors with their listing, and the checks of the configuration."""

import os
import shutil
import subprocess
import time

import fake_k8s
import harness
from harness import USAGE, run, wait_for


class SourceWordTest(harness.TestCase):
    def test_first_word(self):
        cases = [
            ([], 1, "", USAGE),
            (["-h"], 0, USAGE, ""),
            (["--help"], 0, USAGE, ""),
            (["-v"], 0, "tarnwatch 1.6.4\n", ""),
            (["--version"], 0, "tarnwatch 1.6.4\n", ""),
            (["DNS"], 1, "", USAGE),
            (["kube"], 1, "", USAGE),
            (["dns2"], 1, "", USAGE),
            (["--h"], 1, "", USAGE),
            (["-help"], 1, "", USAGE),
        ]
        for args, status, out, err in cases:
            with self.subTest(args=args):
                self.assertEqual(run(args), (status, out, err))


class OptionErrorTest(harness.TestCase):
    def test_parse_errors_print_message_listing_message(self):
        cases = [
            (["--bogus=1"], "flag provided but not defined: -bogus"),
            (["--version"], "flag provided but not defined: -version"),
            (["--port"], "flag needs an argument: -port"),
            (["--port", "--once"], 'invalid value "--once" for flag -port: parse error'),
            (["--port", "99999999999999999999"],
             'invalid value "99999999999999999999" for flag -port: value out of range'),
            (["--every", "1"], 'invalid value "1" for flag -every: parse error'),
            (["--once=maybe"], 'invalid boolean value "maybe" for -once: parse error'),
            (["---x"], "bad flag syntax: ---x"),
            (["-=x"], "bad flag syntax: -=x"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                status, out, err = run(["dns", "--group", "x"] + args)
                self.assertEqual(status, 1)
                self.assertEqual(out, "")
                lines = err.split("\n")
                self.assertEqual(lines[0], message)
                self.assertTrue(lines[1].startswith("Usage of "), err)
                self.assertTrue(lines[1].endswith(" dns:"), err)
                self.assertIn("  -no-hostname\n    \tif specified, tarnwatch will not use the hostname as "
                              "name for the local node\n", err)
                self.assertTrue(err.endswith("\n" + message + "\n"), err)

    def test_help_after_the_source_word(self):
        for word in ["-h", "--help", "-help", "--h", "--help=false"]:
            with self.subTest(word=word):
                status, out, err = run(["dns", word])
                self.assertEqual(status, 1)
                self.assertEqual(out, "")
                self.assertTrue(err.startswith("Usage of " + harness.BINARY + " dns:\n"), err)
                self.assertTrue(err.endswith("(default \"http\")\n  -warnpid value\n    \tfile(s) to read to "
                                             "retrieve the pid(s) that need warning (can be specified "
                                             "multiple times)\nflag: help requested\n"), err)

    def test_configuration_checks(self):
        cases = [
            (["dns"], "no group given"),
            (["dns", "--port", "0"], "no group given"),
            (["dns", "--group", "x", "--port", "0"], "port has to be strictly positive"),
            (["dns", "--group", "x", "--ipv4", "--ipv6"], "--ipv4 and --ipv6 are mutually exclusive"),
            (["dns", "--group", "x", "--port", "65536"], "--port must be a positive integer, less than 65536"),
            (["dns", "--group", "x", "--every", "0"], "--every must specify a strictly positive duration"),
            (["dns", "--group", "a", "--group", "a"], "group a has been specified twice"),
            (["dns", "--group", "x", "--nodefile", "a:b:c"],
             'invalid --nodefile argument. Please use "-" to signify stdout'),
            (["dns", "--group", "x", "--once", "false"], "Unexpected argument: false"),
            (["dns", "--group", "x", "--postupdate", "sh -c 'x"], "EOF found when expecting closing quote."),
            (["dns", "--group", "x", "--postupdate", "no-such-program-xyz"],
             'exec: "no-such-program-xyz": executable file not found in $PATH'),
            (["dns", "--group", "x", "--postupdate", "   "],
             'invalid --postupdate argument "   ": no command given'),
            (["dns", "--group", "x", "--nodefile", self.dir / "missing.tpl" + ":-"],
             "open " + self.dir / "missing.tpl" + ": no such file or directory"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.assertEqual(run(args), (1, "", message + "\n"))


class ProgramsTest(harness.TestCase):
    """The daemon runs the dns source itself and hands the sources that speak
    HTTP to tarnwatch-http, which replaces it in the same process."""

    HTTP_PROGRAM = os.path.normpath(os.path.join(os.path.dirname(harness.BINARY), "..", "libexec", "tarnwatch",
                                                 "tarnwatch-http"))

    def test_the_dns_daemon_maps_no_http_or_tls_library(self):
        daemon = harness.Daemon(["dns", "--group", "127.0.0.1", "--every", "1s", "--nodefile", self.dir / "out"])
        self.addCleanup(daemon.stop)
        wait_for(lambda: os.path.exists(self.dir / "out"), what="the first pass")
        with open("/proc/%d/maps" % daemon.proc.pid) as f:
            libraries = {line.split()[-1] for line in f if ".so" in line}
        self.assertEqual([lib for lib in libraries if any(name in os.path.basename(lib) for name in
                                                          ("libcurl", "libssl", "libcrypto", "libnghttp"))],
                         [], libraries)
        self.assertEqual(os.path.realpath("/proc/%d/exe" % daemon.proc.pid), os.path.realpath(harness.BINARY))

    def test_an_http_source_runs_in_the_same_process(self):
        # No API server answers: the source keeps trying.
        ca, _ = fake_k8s.make_ca(self.dir.path, "ca")
        args = ["k8s", "--server", "https://127.0.0.1:9", "--token", self.dir.write("token", "t"),
                "--namespace", self.dir.write("namespace", "n"), "--cacert", ca, "--group", "g",
                "--every", "1s", "--nodefile", self.dir / "out"]
        daemon = harness.Daemon(args)
        self.addCleanup(daemon.stop)
        def running_http_program():
            try:
                return os.readlink("/proc/%d/exe" % daemon.proc.pid) == os.path.realpath(self.HTTP_PROGRAM)
            except OSError:  # between the two programs
                return False

        wait_for(running_http_program, what="tarnwatch-http")
        time.sleep(0.5)
        self.assertIsNone(daemon.proc.poll(), daemon.stderr_lines())
        # The same arguments, the first one included.
        with open("/proc/%d/cmdline" % daemon.proc.pid, "rb") as f:
            self.assertEqual(f.read().decode().split("\0")[:-1], [harness.BINARY] + args)
        for word in ["aws", "azure", "scaleway"]:
            with self.subTest(word=word):
                status, out, err = run([word, "--bogus"])
                self.assertEqual((status, out), (1, ""))
                self.assertTrue(err.startswith("flag provided but not defined: -bogus\nUsage of %s %s:\n"
                                               % (harness.BINARY, word)), err)

    def test_without_the_http_program_only_its_sources_fail(self):
        alone = self.dir / "tarnwatch"
        shutil.copy(harness.BINARY, alone)
        missing = os.path.normpath(os.path.join(self.dir.path, "..", "libexec", "tarnwatch", "tarnwatch-http"))
        for word in ["aws", "azure", "k8s", "scaleway"]:
            with self.subTest(word=word):
                proc = subprocess.run([alone, word, "--group", "g"], capture_output=True, text=True, timeout=30)
                self.assertEqual((proc.returncode, proc.stdout, proc.stderr),
                                 (1, "", "the %s source runs in %s, which cannot be started: no such file or "
                                         "directory\n" % (word, missing)))
        proc = subprocess.run([alone, "dns", "--group", "127.0.0.1", "--once", "--no-hostname"],
                              capture_output=True, text=True, timeout=30)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertIn("127.0.0.1 = http://127.0.0.1:80\n", proc.stdout)
