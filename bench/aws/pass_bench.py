#!/usr/bin/env python3
"""Macro benchmark of the aws source: one --once pass of the daemon over 20
Auto Scaling groups listed in 5 pages of 1,000 full instance descriptions
(the instance of bench/aws/ec2_bench.cpp), served by a local EC2 stand-in
over plain HTTP on loopback. Prints wall and CPU time per pass and the peak
memory of the daemon (median of 10 runs).

  bench/aws/pass_bench.py BINARY
"""

import http.server
import os
import re
import resource
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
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


def serve(pages):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode()
            match = re.search(r"NextToken=page-(\d+)", body)
            data = pages[int(match.group(1)) if match else 0]
            self.send_response(200)
            self.send_header("Content-Type", "text/xml;charset=UTF-8")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def main():
    binary = sys.argv[1]
    template = instance_template()
    pages = [page(template, i) for i in range(PAGES)]
    server = serve(pages)
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": tempfile.gettempdir(),
        "AWS_ACCESS_KEY_ID": "AKIDBENCH",
        "AWS_SECRET_ACCESS_KEY": "bench-secret",
        "AWS_REGION": "us-east-1",
        "AWS_ENDPOINT_URL_EC2": "http://127.0.0.1:%d" % server.server_address[1],
        "AWS_EC2_METADATA_DISABLED": "true",
    }
    with tempfile.TemporaryDirectory() as tmp:
        args = [binary, "aws", "--once", "--nodefile", os.path.join(tmp, "out.cfg")]
        for g in range(GROUPS):
            args += ["--group", "asg-%02d" % g]
        walls, cpus, peaks = [], [], []
        for _ in range(10):
            start = time.monotonic()
            proc = subprocess.Popen(args, env=env, stderr=subprocess.PIPE)
            _, _, usage = os.wait4(proc.pid, 0)
            walls.append(time.monotonic() - start)
            cpus.append(usage.ru_utime + usage.ru_stime)
            peaks.append(usage.ru_maxrss / 1024)
            err = proc.stderr.read().decode()
            if "nodes" in err or "error" in err.lower():
                print(err, file=sys.stderr)
        with open(os.path.join(tmp, "out.cfg")) as f:
            lines = f.read().count("\n")
    size = sum(len(p) for p in pages)
    print("pages: %d x %.1f MB (%d instances, %d groups); output %d lines" %
          (PAGES, size / PAGES / 1e6, PAGES * PER_PAGE, GROUPS, lines))
    print("wall per pass: %.0f ms" % (statistics.median(walls) * 1000))
    print("CPU per pass:  %.0f ms (%.0f MB/s of XML)" %
          (statistics.median(cpus) * 1000, size / 1e6 / statistics.median(cpus)))
    print("peak RSS:      %.1f MB" % statistics.median(peaks))
    server.shutdown()


if __name__ == "__main__":
    main()
