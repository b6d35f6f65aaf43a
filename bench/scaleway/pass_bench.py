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
import http.server
import json
import os
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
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


def make_tls(directory):
    ca, ca_key = os.path.join(directory, "ca.crt"), os.path.join(directory, "ca.key")
    cert, key, csr = (os.path.join(directory, n) for n in ("server.crt", "server.key", "server.csr"))
    ext = os.path.join(directory, "server.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    quiet = {"check": True, "capture_output": True}
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    subprocess.run(["openssl", "req", "-x509"] + ec + ["-keyout", ca_key, "-out", ca, "-days", "1",
                    "-subj", "/CN=bench-ca", "-addext", "basicConstraints=critical,CA:TRUE"], **quiet)
    subprocess.run(["openssl", "req", "-new"] + ec + ["-keyout", key, "-out", csr, "-subj", "/CN=bench"], **quiet)
    subprocess.run(["openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-set_serial", "1",
                    "-days", "1", "-out", cert, "-extfile", ext], **quiet)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    return ca, context


def serve(context, pages, ips):
    total = str(SERVERS)

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        # The head and the body go out in two writes: without this, Nagle's
        # algorithm holds the body back for the client's delayed ACK.
        disable_nagle_algorithm = True

        def setup(self):
            super().setup()
            with server.lock:
                server.connections += 1

        def answer(self, data, headers=()):
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            for name, value in headers:
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
            with server.lock:
                server.served += len(data)
                server.requests += 1

        def do_GET(self):
            path, _, query = self.path.partition("?")
            q = dict(urllib.parse.parse_qsl(query))
            parts = path.split("/")
            if self.headers.get("X-Auth-Token") != SECRET_KEY:
                self.send_error(401)
            elif path.endswith("/servers"):
                self.answer(pages[(parts[4], q["tags"], q.get("page", "1"))], [("X-Total-Count", total)])
            elif path.endswith("/ips"):
                self.answer(ips[q["resource_id"]])
            else:
                self.send_error(404)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.socket = context.wrap_socket(server.socket, server_side=True)
    server.lock = threading.Lock()
    server.served = server.requests = server.connections = 0
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def main():
    binary = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    pages, ips = records()
    with tempfile.TemporaryDirectory() as tmp:
        ca, context = make_tls(tmp)
        server = serve(context, pages, ips)
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": tmp,
            "SSL_CERT_FILE": ca,
            "SCW_API_URL": "https://127.0.0.1:%d" % server.server_address[1],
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
        walls, cpus, peaks, served = [], [], [], []
        for _ in range(runs):
            server.served = server.requests = server.connections = 0
            start = time.monotonic()
            proc = subprocess.Popen(args, env=env, stderr=subprocess.PIPE)
            _, status, usage = os.wait4(proc.pid, 0)
            walls.append(time.monotonic() - start)
            cpus.append(usage.ru_utime + usage.ru_stime)
            peaks.append(usage.ru_maxrss / 1024)
            served.append((server.served, server.requests, server.connections))
            err = proc.stderr.read().decode()
            if status != 0 or "error" in err.lower():
                print(err, file=sys.stderr)
                sys.exit(1)
        with open(out) as f:
            nodes = f.read().count("\n")
        server.shutdown()
    size, requests, connections = served[-1]
    wall, cpu = statistics.median(walls), statistics.median(cpus)
    print("served per pass: %d requests on %d connections, %.2f MB of JSON; output %d lines"
          % (requests, connections, size / 1e6, nodes))
    print("wall per pass:  %.0f ms (%.0f requests/s)" % (wall * 1000, requests / wall))
    print("CPU per pass:   %.0f ms (%.0f µs per request)" % (cpu * 1000, cpu * 1e6 / requests))
    print("peak RSS:       %.1f MB" % statistics.median(peaks))


if __name__ == "__main__":
    main()
