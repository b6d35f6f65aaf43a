#!/usr/bin/env python3
"""Macro benchmark of the aws source: one --once pass of the daemon over 20
Auto Scaling groups listed in 5 pages of 1,000 full instance descriptions
(the instance of bench/aws/ec2_bench.cpp), served by a local EC2 stand-in
over plain HTTP on loopback. Prints wall and CPU time per pass and the peak
memory of the daemon (median of RUNS runs, default 10).

  bench/aws/pass_bench.py BINARY [RUNS]
"""

import os
import re
import statistics
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from support import stand_in  # noqa: E402

PAGES = 5
PER_PAGE = 1000
GROUPS = 20


def instance_template():
    with open(os.path.join(HERE, "ec2_bench.cpp")) as f:
        source = f.read()
    return re.search(r'kInstance = R"\((.*?)\)";', source, re.S).group(1)


def page(template, number):
    first = number * PER_PAGE
    out = ['<?xml version="1.0" encoding="UTF-8"?>\n<DescribeInstancesResponse '
           'xmlns="http://ec2.amazonaws.com/doc/2016-11-15/">\n'
           '    <requestId>59dbff89-35bd-4eac-99ed-be587EXAMPLE</requestId>\n    <reservationSet>\n']
    for n in range(first, first + PER_PAGE):
        if (n - first) % 10 == 0:
            out.append("        <item>\n            <reservationId>r-%08x</reservationId>\n"
                       "            <ownerId>123456789098</ownerId>\n            <groupSet/>\n"
                       "            <instancesSet>\n" % n)
        out.append(template.format(n=n, a=(n // 250) % 256, b=n % 250 + 1, group="asg-%02d" % (n % GROUPS)))
        if (n - first) % 10 == 9:
            out.append("            </instancesSet>\n        </item>\n")
    out.append("    </reservationSet>\n")
    if number + 1 < PAGES:
        out.append("    <nextToken>page-%d</nextToken>\n" % (number + 1))
    out.append("</DescribeInstancesResponse>\n")
    return "".join(out).encode()


class Ec2(stand_in.Handler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode()
        match = re.search(r"NextToken=page-(\d+)", body)
        self.answer(self.server.pages[int(match.group(1)) if match else 0], "text/xml;charset=UTF-8")


def main():
    binary = sys.argv[1]
    template = instance_template()
    pages = [page(template, i) for i in range(PAGES)]
    server = stand_in.Server(Ec2)
    server.pages = pages
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": tempfile.gettempdir(),
        "AWS_ACCESS_KEY_ID": "AKIDBENCH",
        "AWS_SECRET_ACCESS_KEY": "bench-secret",
        "AWS_REGION": "us-east-1",
        "AWS_ENDPOINT_URL_EC2": server.url,
        "AWS_EC2_METADATA_DISABLED": "true",
    }
    with tempfile.TemporaryDirectory() as tmp:
        args = [binary, "aws", "--once", "--nodefile", os.path.join(tmp, "out.cfg")]
        for g in range(GROUPS):
            args += ["--group", "asg-%02d" % g]
        runs = stand_in.run_daemon(args, env, stand_in.runs_argument(), server)
        with open(os.path.join(tmp, "out.cfg")) as f:
            lines = f.read().count("\n")
    size = sum(len(p) for p in pages)
    print("pages: %d x %.1f MB (%d instances, %d groups); output %d lines" %
          (PAGES, size / PAGES / 1e6, PAGES * PER_PAGE, GROUPS, lines))
    cpu = statistics.median(run.cpu for run in runs)
    print("wall per pass: %.0f ms" % (statistics.median(run.wall for run in runs) * 1000))
    print("CPU per pass:  %.0f ms (%.0f MB/s of XML)" % (cpu * 1000, size / 1e6 / cpu))
    print("peak RSS:      %.1f MB" % statistics.median(run.peak for run in runs))
    server.shutdown()


if __name__ == "__main__":
    main()
