"""A fake Scaleway API (Instance ListServers and IPAM ListIPs) on a loopback
HTTPS server, for the scaleway source's end-to-end tests.

Servers live in zones and carry tags, a state and a project; IP records
live in regions and belong to a resource (a server or a private network
interface). Records are made from real answers of the API (the fixtures'
e2e/server.json and e2e/ip.json) with the test's values put in. Both
listings are paged as the API pages them: the Instance API by page and
per_page with the total in X-Total-Count, IPAM by page and page_size with
total_count in the body; the fake's page sizes are small so that paging
shows.

Every request must carry the one known secret key in X-Auth-Token (else 401
with the API's body), a User-Agent, and only the query keys that the
operation knows, each once; anything else is recorded as a problem. Faults
can be queued per operation ("servers", "ips")."""

import copy
import json
import os
import threading
import urllib.parse

import tls_server

_FIXTURES = os.path.join(os.environ.get("TARNWATCH_FIXTURES", ""), "scaleway", "e2e")

SERVER_KEYS = {"tags", "state", "project", "page", "per_page", "order"}
IP_KEYS = {"resource_id", "resource_type", "project_id", "is_ipv6", "page", "page_size", "order_by"}


def _template(name):
    with open(os.path.join(_FIXTURES, name)) as f:
        return json.load(f)


class Request:
    def __init__(self, operation, method, target, headers):
        self.operation = operation
        self.method = method
        self.target = target
        self.path, _, query = target.partition("?")
        self.raw_query = query
        self.pairs = urllib.parse.parse_qsl(query, keep_blank_values=True)
        self.query = dict(self.pairs)
        self.headers = headers

    def header(self, name):
        values = [v for k, v in self.headers if k.lower() == name.lower()]
        return values[0] if values else None


class Answer:
    def __init__(self, code, body=b"", headers=()):
        self.code = code
        self.body = body if isinstance(body, bytes) else json.dumps(body).encode()
        self.headers = list(headers)
        if self.body and not any(k.lower() == "content-type" for k, _ in self.headers):
            self.headers.append(("Content-Type", "application/json"))


def api_error(status, body):
    return Answer(status, body)


# The API's refusals, as its error bodies give them.
DENIED = {"type": "denied_authentication", "method": "api_key", "reason": "not_found",
          "message": "authentication is denied"}
FORBIDDEN = {"details": [{"action": "read", "resource": "instance_server"}], "message": "insufficient permissions",
             "type": "permissions_denied"}
THROTTLED = {"help_message": "You are limited to 50 requests per second", "limit": {"quota": 50, "window_seconds": 1},
             "reset_seconds": 1, "type": "too_many_requests", "message": "too many requests"}


class FakeScaleway:
    def __init__(self, secret_key, per_page=3, page_size=2):
        self.secret_key = secret_key
        self.per_page = per_page      # servers per page
        self.page_size = page_size    # IP records per page
        self.servers = {}             # zone -> [server record]
        self.ips = {}                 # region -> [IP record]
        self.expected_project = None  # the project that every request must name, or None for none
        self._server = None
        self._lock = threading.Lock()
        self._seen = []
        self._problems = []
        self._faults = {}
        self._server_template = _template("server.json")
        self._ip_template = _template("ip.json")

    # Records.

    def add_server(self, zone, server_id, name, tags, state="running", project=None, nics=(), private_ip=None):
        record = copy.deepcopy(self._server_template)
        nic_template = record["private_nics"][0]
        record.update(id=server_id, name=name, hostname=name, tags=list(tags), state=state, zone=zone,
                      project=project or self.expected_project or record["project"], private_ip=private_ip)
        record["private_nics"] = []
        for nic_id in nics:
            nic = copy.deepcopy(nic_template)
            nic.update(id=nic_id, server_id=server_id, zone=zone, ipam_ip_ids=[])
            record["private_nics"].append(nic)
        self.servers.setdefault(zone, []).append(record)
        return record

    def add_ip(self, region, resource_type, resource_id, address, project=None):
        record = copy.deepcopy(self._ip_template)
        record.update(id="ip-%d" % sum(len(v) for v in self.ips.values()), address=address,
                      is_ipv6=":" in address, region=region,
                      project_id=project or self.expected_project or record["project_id"])
        record["resource"].update(type=resource_type, id=resource_id)
        self.ips.setdefault(region, []).append(record)
        return record

    # Serving.

    def listen(self, cert):
        """Serves over TLS with cert, a (certificate path, key path) pair;
        returns the base URL."""
        self._server = tls_server.Server(_Handler, self, cert).start()
        return self._server.url

    def close(self):
        if self._server:
            self._server.close()

    def fail(self, operation, *answers):
        with self._lock:
            self._faults.setdefault(operation, []).extend(answers)

    def seen(self, operation=None):
        with self._lock:
            return [r for r in self._seen if operation is None or r.operation == operation]

    def problems(self):
        with self._lock:
            return list(self._problems)

    def _problem(self, request, text):
        self._problems.append("%s %s: %s" % (request.method, request.target, text))

    def handle(self, request):
        with self._lock:
            self._seen.append(request)
            self._check(request)
            if request.header("X-Auth-Token") != self.secret_key:
                return api_error(401, DENIED)
            faults = self._faults.get(request.operation)
            if faults:
                return faults.pop(0)
        if request.operation == "servers":
            return self._servers(request)
        if request.operation == "ips":
            return self._ips(request)
        return api_error(404, {"type": "not_found", "message": "resource is not found"})

    def _check(self, request):
        if request.method != "GET":
            self._problem(request, "not a GET")
        if not request.header("User-Agent"):
            self._problem(request, "no User-Agent")
        keys = [k for k, _ in request.pairs]
        if len(set(keys)) != len(keys):
            self._problem(request, "a query key given twice")
        known = SERVER_KEYS if request.operation == "servers" else IP_KEYS
        for key in keys:
            if key not in known:
                self._problem(request, "unknown query key %s" % key)
        project_key = "project" if request.operation == "servers" else "project_id"
        if request.query.get(project_key) != self.expected_project:
            self._problem(request, "%s is %r, not %r" % (project_key, request.query.get(project_key),
                                                         self.expected_project))
        page = request.query.get("page", "1")
        if not page.isdigit() or int(page) < 1:
            self._problem(request, "bad page %r" % page)

    @staticmethod
    def _page(items, request, size):
        page = int(request.query.get("page", "1"))
        return items[(page - 1) * size:page * size]

    def _servers(self, request):
        zone = request.path.split("/")[4]
        if request.query.get("state") != "running":
            self._problem(request, "state is not running")
        wanted = [t for t in request.query.get("tags", "").split(",") if t]
        if not wanted:
            self._problem(request, "no tags")
        project = request.query.get("project")
        matching = [s for s in self.servers.get(zone, [])
                    if all(t in s["tags"] for t in wanted)
                    and s["state"] == request.query.get("state", s["state"])
                    and (project is None or s["project"] == project)]
        size = int(request.query.get("per_page", self.per_page))
        return Answer(200, {"servers": self._page(matching, request, size)},
                      [("X-Total-Count", str(len(matching)))])

    def _ips(self, request):
        region = request.path.split("/")[4]
        if request.query.get("resource_type") not in ("instance_server", "instance_private_nic"):
            self._problem(request, "resource_type %r" % request.query.get("resource_type"))
        if not request.query.get("resource_id"):
            self._problem(request, "no resource_id")
        if request.query.get("is_ipv6") not in (None, "true", "false"):
            self._problem(request, "is_ipv6 %r" % request.query.get("is_ipv6"))
        q = request.query
        matching = [r for r in self.ips.get(region, [])
                    if r["resource"]["id"] == q.get("resource_id")
                    and r["resource"]["type"] == q.get("resource_type")
                    and ("project_id" not in q or r["project_id"] == q["project_id"])
                    and ("is_ipv6" not in q or r["is_ipv6"] == (q["is_ipv6"] == "true"))]
        size = int(request.query.get("page_size", self.page_size))
        return Answer(200, {"total_count": len(matching), "ips": self._page(matching, request, size)})


def _operation(method, path):
    parts = path.split("?")[0].split("/")
    # /instance/v1/zones/<zone>/servers, /ipam/v1/regions/<region>/ips
    if len(parts) == 6 and parts[1:4] == ["instance", "v1", "zones"] and parts[5] == "servers":
        return "servers"
    if len(parts) == 6 and parts[1:4] == ["ipam", "v1", "regions"] and parts[5] == "ips":
        return "ips"
    return "unknown"


class _Handler(tls_server.Handler):
    def do_GET(self):
        request = Request(_operation(self.command, self.path), self.command, self.path, list(self.headers.items()))
        answer = self.server.fake.handle(request)
        self.send_answer(answer.code, answer.headers, answer.body)
