#!/usr/bin/env python3
"""A fake Kubernetes API server for the k8s source: HTTPS on 127.0.0.1 with
certificates made by openssl at run time, the Endpoints list of one
namespace, and a watch stream that the caller drives line by line.

Imported by the end-to-end tests and the watch benchmark; run as a script it
serves an Endpoints list until interrupted:

    fake_k8s.py [--list FILE.json] [--namespace NAME] [--token TEXT] DIR

DIR receives the CA bundle, the token and namespace files; the address to
give to --server is printed on standard output.

Only Python's standard library is used."""

import collections
import copy
import json
import os
import subprocess
import sys
import threading
import time
import urllib.parse

import tls_server

FIXTURES = os.environ.get(
    "TARNWATCH_FIXTURES",
    os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))


def fixture(name):
    return os.path.join(FIXTURES, "k8s", name)


def load_fixture(name):
    with open(fixture(name), "rb") as f:
        return f.read()


# ---------------------------------------------------------------------------
# Certificates


def _openssl(*args, cwd):
    proc = subprocess.run(["openssl"] + list(args), cwd=cwd, capture_output=True)
    if proc.returncode != 0:
        raise RuntimeError("openssl %s failed: %s" % (args[0], proc.stderr.decode(errors="replace")))


def make_ca(directory, name):
    """A self-signed CA (P-256 key); returns (certificate path, key path)."""
    cert, key = os.path.join(directory, name + ".crt"), os.path.join(directory, name + ".key")
    _openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=" + name,
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=directory)
    return cert, key


def make_server_cert(directory, name, ca, san="IP:127.0.0.1"):
    """A server certificate for san, signed by ca (a make_ca result);
    returns (certificate path, key path)."""
    cert, key = os.path.join(directory, name + ".crt"), os.path.join(directory, name + ".key")
    csr, ext = os.path.join(directory, name + ".csr"), os.path.join(directory, name + ".ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=%s\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=serverAuth\n" % san)
    _openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", key, "-out", csr, "-subj", "/CN=" + name, cwd=directory)
    _openssl("x509", "-req", "-in", csr, "-CA", ca[0], "-CAkey", ca[1], "-set_serial",
             str(int.from_bytes(os.urandom(8), "big")), "-days", "2", "-out", cert, "-extfile", ext,
             cwd=directory)
    return cert, key


class PKI:
    """The certificates of one test module: the cluster CA and the API
    server's certificate for 127.0.0.1 signed by it, a second CA that signed
    nothing the server uses, and a certificate of the cluster CA made out for
    another name."""

    def __init__(self, directory):
        self.ca = make_ca(directory, "cluster-ca")
        self.server = make_server_cert(directory, "apiserver", self.ca)
        self.other_ca = make_ca(directory, "other-ca")
        self.wrong_name = make_server_cert(directory, "wrong-name", self.ca, san="DNS:elsewhere.example")

    @property
    def ca_cert(self):
        return self.ca[0]

    @property
    def other_ca_cert(self):
        return self.other_ca[0]


# ---------------------------------------------------------------------------
# Kubernetes objects


def status(code, reason, message):
    """A Status object as the API server sends it with a failed request."""
    return {"kind": "Status", "apiVersion": "v1", "metadata": {}, "status": "Failure",
            "message": message, "reason": reason, "code": code}


def address(ip, target=None):
    entry = {"ip": ip}
    if target is not None:
        entry["targetRef"] = {"kind": "Pod", "namespace": "default", "name": target}
    return entry


def subset(addresses, ports):
    """ports: (port, protocol) pairs."""
    return {"addresses": list(addresses),
            "ports": [{"name": "p%d" % i, "port": p, "protocol": proto} for i, (p, proto) in enumerate(ports)]}


def endpoints(name, subsets, namespace="default", resource_version="1"):
    return {"metadata": {"name": name, "namespace": namespace, "resourceVersion": resource_version,
                         "selfLink": "/api/v1/namespaces/%s/endpoints/%s" % (namespace, name),
                         "creationTimestamp": "2024-01-02T03:04:05Z"},
            "subsets": subsets}


class Reply:
    """A canned answer: status code, headers (name, value pairs, sent as
    given), body bytes and an optional reason phrase."""

    def __init__(self, code, body=b"", headers=(), reason=None):
        self.code = code
        self.body = body.encode() if isinstance(body, str) else body
        self.headers = list(headers)
        self.reason = reason

    @classmethod
    def status(cls, code, reason, message):
        return cls(code, json.dumps(status(code, reason, message), separators=(",", ":")),
                   [("Content-Type", "application/json")])


class Request:
    def __init__(self, kind, path, query, authorization):
        self.kind = kind  # "list", "watch" or "other"
        self.path = path
        self.query = query
        self.authorization = authorization
        self.time = time.monotonic()

    def __repr__(self):
        return "Request(%s %s?%s auth=%r)" % (self.kind, self.path, self.query, self.authorization)


END = object()   # ends the watch stream with the last chunk of the chunked encoding
DROP = object()  # closes the connection where the stream stands


# ---------------------------------------------------------------------------
# The server


class _Handler(tls_server.Handler):
    def do_GET(self):
        fake = self.server.fake
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        if url.path != fake.list_path:
            kind = "other"
        elif "watch" in query:
            kind = "watch"
        else:
            kind = "list"
        fake._record(Request(kind, url.path, url.query, self.headers.get("Authorization")))

        if kind == "other":
            return self._reply(Reply.status(404, "NotFound", "the server could not find the requested resource"))
        wanted = None if fake.token == "" else "bearer " + fake.token
        if self.headers.get("Authorization") != wanted:
            return self._reply(fake.unauthorized)
        if kind == "list":
            return self._list(fake)
        return self._watch(fake)

    def _reply(self, reply):
        self.send_response_only(reply.code, reply.reason)
        names = {name.lower() for name, _ in reply.headers}
        for name, value in reply.headers:
            self.send_header(name, value)
        if "content-length" not in names:
            self.send_header("Content-Length", str(len(reply.body)))
        self.end_headers()
        self.wfile.write(reply.body)
        self.wfile.flush()

    def _list(self, fake):
        fault = fake.list_fault
        if isinstance(fault, Reply):
            return self._reply(fault)
        self._reply(Reply(200, fake.list_body(), [("Content-Type", "application/json")]))

    def _watch(self, fake):
        fault = fake.watch_fault
        if isinstance(fault, Reply):
            return self._reply(fault)
        if fault == "drop":
            self.close_connection = True
            return
        self.send_response_only(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        self.wfile.flush()
        generation = fake._watch_opened()
        try:
            while True:
                item = fake._next_item(generation)
                if item is None or item is DROP:
                    break
                if item is END:
                    self.wfile.write(b"0\r\n\r\n")
                    self.wfile.flush()
                    break
                self.wfile.write(b"%x\r\n%s\r\n" % (len(item), item))
                self.wfile.flush()
        finally:
            # A watch is never followed by another request on its connection.
            self.close_connection = True
            fake._watch_closed(generation)


class FakeK8s:
    """The API server of one namespace. Everything that the test may change
    (objects, token, faults) is read afresh by every request."""

    def __init__(self, cert, namespace="default", token="t0ken", items=(), resource_version=100):
        self.namespace = namespace
        self.list_path = "/api/v1/namespaces/%s/endpoints" % namespace
        self.token = token
        self.objects = {}  # name -> Endpoints object, in insertion order
        for item in items:
            self.objects[item["metadata"]["name"]] = copy.deepcopy(item)
        self.resource_version = resource_version
        self.raw_list = None     # bytes served instead of the built list
        self.list_fault = None   # None or a Reply
        self.watch_fault = None  # None, a Reply, or "drop"
        self.unauthorized = Reply.status(401, "Unauthorized", "Unauthorized")
        self.requests = []
        self.closed = False
        self._lock = threading.Lock()
        # What the test sends on the watch stream waits here until the newest
        # watch takes it; a watch that a newer one replaced takes nothing more.
        self._events = collections.deque()
        self._events_changed = threading.Condition(self._lock)
        self._watch_generation = 0
        self._watch_open = False

        self.httpd = tls_server.Server(_Handler, self, cert).start()
        self.port = self.httpd.port
        self.url = self.httpd.url

    def close(self):
        with self._lock:
            self.closed = True
            self._events_changed.notify_all()
        self.httpd.close()

    # -- what the tests read

    def _record(self, request):
        with self._lock:
            self.requests.append(request)

    def _watch_opened(self):
        with self._lock:
            self._watch_generation += 1
            self._watch_open = True
            self._events_changed.notify_all()
            return self._watch_generation

    def _watch_closed(self, generation):
        with self._lock:
            if generation == self._watch_generation:
                self._watch_open = False

    def _next_item(self, generation):
        """The next thing to send on the watch of that generation, or None
        once the server closes or a newer watch has opened."""
        with self._lock:
            while True:
                if self.closed or generation != self._watch_generation:
                    return None
                if self._events:
                    return self._events.popleft()
                self._events_changed.wait()

    def recorded(self, kind=None):
        with self._lock:
            return [r for r in self.requests if kind is None or r.kind == kind]

    def lists(self):
        return self.recorded("list")

    def watches(self):
        return self.recorded("watch")

    def watching(self):
        """True while the newest watch is being served."""
        with self._lock:
            return self._watch_open

    # -- the namespace's content

    def list_body(self):
        if self.raw_list is not None:
            return self.raw_list
        with self._lock:
            doc = {"kind": "EndpointsList", "apiVersion": "v1",
                   "metadata": {"selfLink": self.list_path, "resourceVersion": str(self.resource_version)},
                   "items": list(self.objects.values())}
            return json.dumps(doc).encode()

    def serve_list_file(self, path):
        """Serves the bytes of a file as the list, unchanged."""
        with open(path, "rb") as f:
            self.raw_list = f.read()

    def store(self, obj):
        """Adds or replaces an object without telling any watcher."""
        with self._lock:
            self.resource_version += 1
            obj = copy.deepcopy(obj)
            obj["metadata"]["resourceVersion"] = str(self.resource_version)
            self.objects[obj["metadata"]["name"]] = obj
            return obj

    def remove(self, name):
        with self._lock:
            self.resource_version += 1
            obj = self.objects.pop(name)
            obj["metadata"]["resourceVersion"] = str(self.resource_version)
            return obj

    # -- the watch stream

    def apply(self, kind, obj):
        """Changes the namespace and sends the matching watch event.
        kind is "ADDED", "MODIFIED" or "DELETED"; a deleted object goes out
        with its last state, as the API server sends it."""
        if kind == "DELETED":
            sent = self.remove(obj["metadata"]["name"])
        else:
            sent = self.store(obj)
        self.send_event(kind, sent)

    def send_event(self, kind, obj):
        self.send_raw(event_line(kind, obj))

    def send_raw(self, data):
        """Sends bytes on the watch stream as one chunk."""
        self.push(data.encode() if isinstance(data, str) else data)

    def end_stream(self):
        self.push(END)

    def drop_stream(self):
        self.push(DROP)

    def push(self, item):
        """Puts bytes, END or DROP on the watch stream."""
        with self._lock:
            self._events.append(item)
            self._events_changed.notify_all()


def event_line(kind, obj):
    return (json.dumps({"type": kind, "object": dict(obj, kind="Endpoints", apiVersion="v1")},
                       separators=(",", ":")) + "\n").encode()


def write_credentials(directory, fake, ca_cert):
    """The files of a pod's service account for fake; returns a dict of the
    options that point at them."""
    paths = {}
    for name, content in (("token", fake.token), ("namespace", fake.namespace)):
        paths[name] = os.path.join(directory, name)
        with open(paths[name], "w") as f:
            f.write(content)
    return {"--token": paths["token"], "--namespace": paths["namespace"], "--cacert": ca_cert,
            "--server": fake.url}


def main(argv):
    import argparse
    parser = argparse.ArgumentParser(description="Serves an Endpoints list over HTTPS on 127.0.0.1.")
    parser.add_argument("--list", default=fixture("endpointslist-greg-test.json"))
    parser.add_argument("--namespace", default="greg-test")
    parser.add_argument("--token", default="t0ken")
    parser.add_argument("dir")
    args = parser.parse_args(argv)
    os.makedirs(args.dir, exist_ok=True)
    pki = PKI(args.dir)
    fake = FakeK8s(pki.server, namespace=args.namespace, token=args.token)
    fake.serve_list_file(args.list)
    options = write_credentials(args.dir, fake, pki.ca_cert)
    print(" ".join("%s %s" % item for item in options.items()), flush=True)
    try:
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        fake.close()


if __name__ == "__main__":
    main(sys.argv[1:])
