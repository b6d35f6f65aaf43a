"""The command line as users meet it: usage and version, the exit statuses,
option errors with their listing, and the checks of the configuration."""

import harness
from harness import USAGE, run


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
