#!/usr/bin/env python3
"""Macro benchmark of the scaleway source: one --once pass of the daemon over
3 groups in 2 zones with 500 running servers each (listed in pages of 50,
the API's default), and one IPAM request per server, served by a local
stand-in of the Instance and IPAM APIs over TLS on loopback (a certificate
authority made by openssl, trusted through SSL_CERT_FILE; SCW_API_URL
points at it). Servers and IP records have the shapes of the recorded
answers in tests/fixtures/scaleway/e2e. Prints wall and CPU time per pass,
the peak memory of the daemon (median of RUNS runs, default 10), and the
requests per second through the connections the daemon kept.

  bench/scaleway/pass_bench.py BINARY [RUNS]
"""

import copy
import json
import os
import statistics
import sys
import tempfile
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from support import stand_in  # noqa: E402

FIXTURES = os.path.join(HERE, "..", "..", "tests", "fixtures", "scaleway", "e2e")
GROUPS = ["web", "api", "worker"]
ZONES = ["fr-par-1", "fr-par-2"]
SERVERS = 500
PER_PAGE = 50
PROJECT = "0b3e0000-1111-4222-8333-444444444444"
SECRET_KEY = "5ec0e7a1-5ec0-4e7a-95ec-5ec0e7a15ec0"


def template(name):
    with open(os.path.join(FIXTURES, name)) as f:
        return json.load(f)


def records():
    """The listing pages by (zone, tag, page) and the IPAM answers by server ID."""
    server_template, ip_template = template("server.json"), template("ip.json")
    nic_template = server_template["private_nics"][0]
    pages, ips = {}, {}
    for z, zone in enumerate(ZONES):
        for g, group in enumerate(GROUPS):
            servers = []
            for n in range(SERVERS):
                server_id = "%08x-%04x-4000-8000-%012x" % (z, g, n)
                server = copy.deepcopy(server_template)
                server.update(id=server_id, name="%s-%s-%d" % (group, zone, n), hostname="%s-%d" % (group, n),
                              tags=[group, "bench"], state="running", zone=zone, project=PROJECT)
                nic = copy.deepcopy(nic_template)
                nic.update(id="%08x-%04x-4000-9000-%012x" % (z, g, n), server_id=server_id, zone=zone)
                server["private_nics"] = [nic]
                servers.append(server)
                ip = copy.deepcopy(ip_template)
                ip.update(id="%08x-%04x-4000-a000-%012x" % (z, g, n),
                          address="10.%d.%d.%d/22" % (z * 3 + g, n // 250, n % 250 + 1), project_id=PROJECT,
                          region=zone[:-2])
                ip["resource"].update(type="instance_server", id=server_id)
                ips[server_id] = json.dumps({"total_count": 1, "ips": [ip]}).encode()
            for p in range(SERVERS // PER_PAGE):
                body = {"servers": servers[p * PER_PAGE:(p + 1) * PER_PAGE]}
                pages[(zone, group, str(p + 1))] = json.dumps(body).encode()
    return pages, ips


class InstanceAndIpam(stand_in.Handler):
    """The listing pages and the IPAM answers that the server holds, to the
    one known secret key."""

    def do_GET(self):
        server = self.server
        path, _, query = self.path.partition("?")
        q = dict(urllib.parse.parse_qsl(query))
        parts = path.split("/")
        if self.headers.get("X-Auth-Token") != SECRET_KEY:
            self.send_error(401)
        elif path.endswith("/servers"):
            self.answer(server.pages[(parts[4], q["tags"], q.get("page", "1"))], "application/json",
                        [("X-Total-Count", str(SERVERS))])
        elif path.endswith("/ips"):
            self.answer(server.ips[q["resource_id"]], "application/json")
        else:
            self.send_error(404)


def main():
    binary = sys.argv[1]
    pages, ips = records()
    with tempfile.TemporaryDirectory() as tmp:
        ca, context = stand_in.make_tls(tmp)
        server = stand_in.Server(InstanceAndIpam, context)
        server.pages, server.ips = pages, ips
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": tmp,
            "SSL_CERT_FILE": ca,
            "SCW_API_URL": server.url,
            "SCW_ACCESS_KEY": "SCWBENCH000000000000",
            "SCW_SECRET_KEY": SECRET_KEY,
            "SCW_DEFAULT_PROJECT_ID": PROJECT,
        }
        out = os.path.join(tmp, "out.cfg")
        args = [binary, "scaleway", "--once", "--nodefile", out]
        for group in GROUPS:
            args += ["--group", group]
        for zone in ZONES:
            args += ["--zone", zone]
        runs = stand_in.run_daemon(args, env, stand_in.runs_argument(), server)
        with open(out) as f:
            nodes = f.read().count("\n")
        server.shutdown()
    size, requests, connections = runs[-1].served
    wall, cpu = statistics.median(run.wall for run in runs), statistics.median(run.cpu for run in runs)
    print("served per pass: %d requests on %d connections, %.2f MB of JSON; output %d lines"
          % (requests, connections, size / 1e6, nodes))
    print("wall per pass:  %.0f ms (%.0f requests/s)" % (wall * 1000, requests / wall))
    print("CPU per pass:   %.0f ms (%.0f µs per request)" % (cpu * 1000, cpu * 1e6 / requests))
    print("peak RSS:       %.1f MB" % statistics.median(run.peak for run in runs))


if __name__ == "__main__":
    main()
