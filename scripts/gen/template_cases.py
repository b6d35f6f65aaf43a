#!/usr/bin/env python3
"""Writes the expected outputs of platform/template's table tests
(platform/template/testdata/*_cases.inc) with Go's text/template: each case's
template is rendered by scripts/gen/template_cases.go over the same data as
test_data.h, and the case's "renders" flag and expected text become Go's
output or error message. The roots and templates of the cases are kept as
they are; add a case with any expected text and run this to fill it in.

Needs Go 1.19 (Debian's golang-1.19-go). Run from the repository root:

    python3 scripts/gen/template_cases.py [--go /usr/lib/go-1.19/bin/go]
"""
import argparse
import glob
import os
import re
import subprocess
import sys

CASE = re.compile(r'^    \{"(\w+)"sv, "((?:[^"\\]|\\.)*)"sv, (true|false), "((?:[^"\\]|\\.)*)"sv\},$')
SIMPLE = {"n": "\n", "t": "\t", "r": "\r", '"': '"', "\\": "\\", "'": "'", "?": "?",
          "a": "\a", "b": "\b", "f": "\f", "v": "\v"}


def unescape(s):
    """The bytes of a C++ string literal's body."""
    out = bytearray()
    i = 0
    while i < len(s):
        c = s[i]
        if c != "\\":
            out += c.encode("utf-8")
            i += 1
            continue
        e = s[i + 1]
        if e in "01234567":
            j = i + 1
            while j < len(s) and j < i + 4 and s[j] in "01234567":
                j += 1
            out.append(int(s[i + 1:j], 8))
            i = j
        elif e == "x":
            j = i + 2
            while j < len(s) and s[j] in "0123456789abcdefABCDEF":
                j += 1
            out.append(int(s[i + 2:j], 16))
            i = j
        else:
            out += SIMPLE[e].encode()
            i += 2
    return bytes(out)


def escape(b):
    """A C++ string literal's body for bytes: printable ASCII as it is, \\n,
    \\t, and three-digit octal escapes for every other byte."""
    out = []
    for x in b:
        c = chr(x)
        if c == '"' or c == "\\":
            out.append("\\" + c)
        elif c == "\n":
            out.append("\\n")
        elif c == "\t":
            out.append("\\t")
        elif 0x20 <= x < 0x7F:
            out.append(c)
        else:
            out.append("\\%03o" % x)
    return "".join(out)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--go", default="/usr/lib/go-1.19/bin/go")
    args = parser.parse_args()
    here = os.path.dirname(os.path.abspath(__file__))
    files = sorted(glob.glob("platform/template/testdata/*_cases.inc"))
    if not files:
        sys.exit("run from the repository root")
    cases = []  # (file index, line index, root, template bytes)
    contents = []
    for fi, path in enumerate(files):
        lines = open(path, encoding="utf-8").read().split("\n")
        contents.append(lines)
        for li, line in enumerate(lines):
            m = CASE.match(line)
            if m:
                cases.append((fi, li, m.group(1), unescape(m.group(2))))
            elif line.startswith("    {"):
                sys.exit("%s:%d: not a case line" % (path, li + 1))
    request = "".join("%s\t%s\n" % (root, text.hex()) for _, _, root, text in cases)
    env = dict(os.environ, GOFLAGS="-mod=mod", GOPROXY="off", GO111MODULE="off")
    result = subprocess.run([args.go, "run", os.path.join(here, "template_cases.go")], input=request.encode(),
                            capture_output=True, env=env, check=True)
    answers = result.stdout.decode().split("\n")[:-1]
    if len(answers) != len(cases):
        sys.exit("go answered %d cases of %d" % (len(answers), len(cases)))
    for (fi, li, root, text), answer in zip(cases, answers):
        flag, want = answer.split("\t")
        contents[fi][li] = '    {"%s"sv, "%s"sv, %s, "%s"sv},' % (
            root, escape(text), "true" if flag == "1" else "false", escape(bytes.fromhex(want)))
    for path, lines in zip(files, contents):
        open(path, "w", encoding="utf-8").write("\n".join(lines))


if __name__ == "__main__":
    main()
