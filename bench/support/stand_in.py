"""What the pass benchmarks share: a certificate authority and a server
certificate made by openssl, a threaded HTTP(S) stand-in on loopback that
counts what it serves, and the runs of the daemon with their wall time, CPU
time and peak memory.

Only Python's standard library and the openssl command are used."""

import collections
import http.server
import os
import ssl
import subprocess
import sys
import threading
import time


def make_tls(directory):
    """A CA and a certificate for 127.0.0.1 that it signed, in directory;
    returns the CA file (for the daemon to trust) and a server context."""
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


class Handler(http.server.BaseHTTPRequestHandler):
    """The base of a stand-in's handler: answer() sends a whole answer and
    counts it."""

    protocol_version = "HTTP/1.1"
    # The head and the body go out in two writes: without this, Nagle's
    # algorithm holds the body back for the client's delayed ACK, some 40 ms
    # per request, and the stand-in's stalls would be measured.
    disable_nagle_algorithm = True

    def setup(self):
        super().setup()
        with self.server.lock:
            self.server.connections += 1

    def answer(self, data, content_type, headers=()):
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
        with self.server.lock:
            self.server.served += len(data)
            self.server.requests += 1

    def log_message(self, *args):
        pass


class Server(http.server.ThreadingHTTPServer):
    """A stand-in on a free port of 127.0.0.1, over TLS when given a server
    context, serving from a thread of its own. Counts the bytes of the bodies
    served, the requests and the connections since the last reset()."""

    def __init__(self, handler, context=None):
        super().__init__(("127.0.0.1", 0), handler)
        if context is not None:
            self.socket = context.wrap_socket(self.socket, server_side=True)
        self.url = "%s://127.0.0.1:%d" % ("https" if context is not None else "http", self.server_address[1])
        self.lock = threading.Lock()
        self.reset()
        threading.Thread(target=self.serve_forever, daemon=True).start()

    def reset(self):
        with self.lock:
            self.served = self.requests = self.connections = 0

    def counters(self):
        """(bytes served, requests, connections)"""
        with self.lock:
            return self.served, self.requests, self.connections


# One run of the daemon: wall and CPU seconds, peak resident memory in MB,
# and what the stand-in counted during it.
Run = collections.namedtuple("Run", "wall cpu peak served")


def run_daemon(args, env, runs, server):
    """Runs the daemon (args, env) runs times, one after the other, and
    measures each run. A run that fails or reports an error ends the
    benchmark with the daemon's standard error."""
    results = []
    for _ in range(runs):
        server.reset()
        start = time.monotonic()
        proc = subprocess.Popen(args, env=env, stderr=subprocess.PIPE)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.monotonic() - start
        results.append(Run(wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024, server.counters()))
        err = proc.stderr.read().decode()
        if status != 0 or "error" in err.lower():
            print(err, file=sys.stderr)
            sys.exit(1)
    return results


def runs_argument(default=10):
    """RUNS, the optional second argument: how many runs the medians are of."""
    return int(sys.argv[2]) if len(sys.argv) > 2 else default
