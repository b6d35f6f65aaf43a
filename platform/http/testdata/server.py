#!/usr/bin/env python3
"""HTTP and HTTPS server on 127.0.0.1 for the tests of platform/http.

  server.py make-certs DIR   writes ca.pem, other-ca.pem, server.pem/.key
                             (for 127.0.0.1 and localhost, signed by ca.pem)
                             and wrong-name.pem/.key (for other.example only)
  server.py serve [--cert PEM --key PEM]
                             serves on a free port, printed on the first line

Paths:
  /echo            200, the request as JSON: method, path, headers, body
  /connections     200, how many connections the server has accepted
  /status/CODE     CODE, with headers in lower and mixed case and a header
                   given twice
  /lines           chunked: lines split across chunks, an empty line and a
                   last piece without line feed
  /huge?n=N        chunked: one line of N bytes, then "end"
  /endless         chunked: a line every 20 ms until the client goes away
  /idle            chunked: one line, then nothing for 60 seconds
  /cut             promises 100 bytes, sends 10 and closes the connection
  /slow            answers after 2 seconds
"""

import argparse
import http.server
import json
import os
import socketserver
import ssl
import subprocess
import sys
import tempfile
import threading
import time


def make_certs(out):
    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True)

    def new_key(name):
        openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
                "-out", os.path.join(out, name + ".key"))

    def new_ca(name):
        new_key(name)
        openssl("req", "-x509", "-new", "-key", os.path.join(out, name + ".key"), "-days", "2",
                "-subj", "/CN=" + name, "-out", os.path.join(out, name + ".pem"),
                "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign")

    def new_leaf(name, alt_names):
        new_key(name)
        csr = os.path.join(out, name + ".csr")
        openssl("req", "-new", "-key", os.path.join(out, name + ".key"), "-subj", "/CN=" + name,
                "-out", csr)
        with tempfile.NamedTemporaryFile("w", suffix=".cnf", delete=False) as ext:
            ext.write("subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
                      % alt_names)
        try:
            openssl("x509", "-req", "-in", csr, "-CA", os.path.join(out, "ca.pem"),
                    "-CAkey", os.path.join(out, "ca.key"), "-set_serial", str(int(time.time() * 1000)),
                    "-days", "2", "-extfile", ext.name, "-out", os.path.join(out, name + ".pem"))
        finally:
            os.unlink(ext.name)

    new_ca("ca")
    new_ca("other-ca")
    new_leaf("server", "IP:127.0.0.1,DNS:localhost")
    new_leaf("wrong-name", "DNS:other.example")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        super().setup()
        with self.server.lock:
            self.server.connections += 1

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        self.route()

    do_POST = do_PUT = do_DELETE = do_PATCH = do_GET

    def route(self):
        path, _, query = self.path.partition("?")
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length else b""
        if path == "/echo":
            self.reply(200, json.dumps({
                "method": self.command,
                "path": self.path,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body": body.decode("utf-8", "replace"),
            }).encode())
        elif path == "/connections":
            with self.server.lock:
                self.reply(200, str(self.server.connections).encode())
        elif path.startswith("/status/"):
            code = int(path[len("/status/"):])
            self.send_response(code)
            self.send_header("x-lower-case", "lower")
            self.send_header("X-MULTI", "one")
            self.send_header("x-multi", "two")
            self.reply(None, b"status body")
        elif path == "/lines":
            self.chunked([b"first li", b"ne\nsecond line\nthi", b"rd", b"\n", b"\n", b"tail without line feed"])
        elif path == "/huge":
            n = int(query.partition("=")[2])
            line = b"x" * n + b"\n"
            self.chunked([line[i:i + 65536] for i in range(0, len(line), 65536)] + [b"end"])
        elif path == "/endless":
            self.start_chunked()
            try:
                for i in range(10000):
                    self.chunk(b"line %d\n" % i)
                    time.sleep(0.02)
            except OSError:
                pass
            self.close_connection = True
        elif path == "/idle":
            self.start_chunked()
            try:
                self.chunk(b"waiting\n")
                time.sleep(60)
            except OSError:
                pass
            self.close_connection = True
        elif path == "/cut":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"0123456789")
            self.wfile.flush()
            self.close_connection = True
        elif path == "/slow":
            time.sleep(2)
            self.reply(200, b"slow")
        else:
            self.reply(404, b"no such path")

    def reply(self, code, body):
        if code is not None:
            self.send_response(code)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def start_chunked(self):
        self.send_response(200)
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        self.wfile.flush()

    def chunk(self, data):
        self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
        self.wfile.flush()

    def chunked(self, pieces):
        self.start_chunked()
        for piece in pieces:
            self.chunk(piece)
            time.sleep(0.005)  # so that the pieces tend to arrive one by one
        self.wfile.write(b"0\r\n\r\n")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    connections = 0

    def __init__(self, address, handler, context):
        super().__init__(address, handler)
        self.lock = threading.Lock()
        self.context = context

    def get_request(self):
        sock, address = super().get_request()
        if self.context is not None:
            sock = self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
        return sock, address

    def process_request_thread(self, request, client_address):
        try:
            if self.context is not None:
                request.do_handshake()
        except (ssl.SSLError, OSError):
            self.shutdown_request(request)
            return
        super().process_request_thread(request, client_address)


def serve(cert, key):
    context = None
    if cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
    server = Server(("127.0.0.1", 0), Handler, context)
    print(server.server_address[1], flush=True)
    server.serve_forever()


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    certs = sub.add_parser("make-certs")
    certs.add_argument("dir")
    run = sub.add_parser("serve")
    run.add_argument("--cert")
    run.add_argument("--key")
    args = parser.parse_args()
    if args.command == "make-certs":
        make_certs(args.dir)
    else:
        serve(args.cert, args.key)


if __name__ == "__main__":
    sys.exit(main())
