"""Fake AWS services on 127.0.0.1 for the AWS client layer's and the aws
source's end-to-end tests: EC2 (DescribeInstances, with pages of instances
filtered by their Auto Scaling group tag), STS (AssumeRole,
AssumeRoleWithWebIdentity), the instance metadata service (IMDSv2) and a
container credentials endpoint.

One FakeAws holds what the services share: the keys it knows (those the test
gives the client and those the services hand out), the requests it saw, and
the faults to play. Each service listens on a port of its own, over plain
HTTP or TLS. Every request is checked as AWS would check it, and more
strictly: SigV4 signatures are recomputed from the secret of the access key
named in the Authorization header, IMDS calls must carry a live session
token, the container endpoint wants the expected Authorization header, STS
wants the expected form fields. What a request got wrong is kept with it
(Request.problems, FakeAws.failures()) for the tests to assert on; the
answer is then the error the real service would give.

Only Python's standard library is used."""

import collections
import datetime
import hashlib
import hmac
import itertools
import json
import math
import re
import socket
import threading
import time
import urllib.parse

import tls_server

# Every secret handed to the client or out by a fake contains this text, so
# that a test can tell whether any of it shows in the client's output.
PLANT = "SECRET-PLANT"

_plant_lock = threading.Lock()
_plant_counter = itertools.count(1)
PLANTED = []  # every secret made by plant(), in order


def plant(kind):
    """A new recognisable secret. It carries "/", "+" and "=" as real
    secrets and tokens do, which must survive headers and form encoding."""
    with _plant_lock:
        value = "%s-%d-%s/a+b=" % (PLANT, next(_plant_counter), kind)
        PLANTED.append(value)
    return value


def leaked(text):
    """The planted secrets, or pieces of them, that text contains."""
    found = [s for s in PLANTED if s in text]
    if PLANT in text and not found:
        found.append("a piece of a secret: ..." + text[text.index(PLANT):][:24] + "...")
    return found


# ---------------------------------------------------------------------------
# SigV4, recomputed as the service does it


def uri_encode(data, keep_slash=False):
    """UriEncode of the SigV4 documentation: unreserved characters stay,
    every other byte is %XY with upper-case hex."""
    if isinstance(data, str):
        data = data.encode()
    out = []
    for b in data:
        c = chr(b)
        if c.isascii() and (c.isalnum() or c in "-_.~") or (keep_slash and c == "/"):
            out.append(c)
        else:
            out.append("%%%02X" % b)
    return "".join(out)


def canonical_uri(raw_path):
    """The path as the request line gave it, segments normalised and each
    encoded once more (every service but S3 encodes twice)."""
    segments = []
    for seg in raw_path.split("/")[1:]:
        if seg == "..":
            if segments:
                segments.pop()
        elif seg not in (".", ""):
            segments.append(seg)
    trailing = raw_path.endswith("/") and segments
    path = "/" + "/".join(uri_encode(s) for s in segments)
    return path + "/" if trailing else path


def canonical_query(raw_query):
    pairs = []
    for part in raw_query.split("&") if raw_query else []:
        name, _, value = part.partition("=")
        pairs.append((uri_encode(urllib.parse.unquote_to_bytes(name)),
                      uri_encode(urllib.parse.unquote_to_bytes(value))))
    return "&".join("%s=%s" % p for p in sorted(pairs))


def _hmac(key, text):
    return hmac.new(key, text.encode(), hashlib.sha256).digest()


def signing_key(secret, date, region, service):
    key = _hmac(("AWS4" + secret).encode(), date)
    key = _hmac(key, region)
    key = _hmac(key, service)
    return _hmac(key, "aws4_request")


AUTH_RE = re.compile(r"^AWS4-HMAC-SHA256 Credential=([^/,\s]+)/(\d{8})/([^/,\s]+)/([^/,\s]+)/aws4_request, "
                     r"SignedHeaders=([a-z0-9;_.-]+), Signature=([0-9a-f]{64})$")


class Key:
    def __init__(self, akid, secret, token="", expires=None):
        self.akid = akid
        self.secret = secret
        self.token = token
        self.expires = expires  # Unix seconds, or None for keys that do not expire


def verify_sigv4(request, service, region, keys, now):
    """Checks request (a Request) as AWS checks a header-signed request;
    returns (access key id or None, problems)."""
    problems = []
    auth = request.header("Authorization")
    if auth is None:
        return None, ["not signed: no Authorization header"]
    m = AUTH_RE.match(auth)
    if not m:
        return None, ["malformed Authorization header %r" % auth[:80]]
    akid, date, scope_region, scope_service, signed, signature = m.groups()
    if scope_region != region:
        problems.append("credential scope region %r, want %r" % (scope_region, region))
    if scope_service != service:
        problems.append("credential scope service %r, want %r" % (scope_service, service))
    amz_date = request.header("X-Amz-Date")
    try:
        stamp = datetime.datetime.strptime(amz_date or "", "%Y%m%dT%H%M%SZ").replace(tzinfo=datetime.timezone.utc)
    except ValueError:
        problems.append("X-Amz-Date %r is not YYYYMMDDTHHMMSSZ" % amz_date)
        stamp = None
    if stamp is not None:
        if abs(stamp.timestamp() - now) > 300:
            problems.append("X-Amz-Date %s is more than 5 minutes off" % amz_date)
        if amz_date[:8] != date:
            problems.append("credential scope date %s is not the day of X-Amz-Date %s" % (date, amz_date))
    names = signed.split(";")
    if names != sorted(set(names)):
        problems.append("SignedHeaders %r are not sorted and unique" % signed)
    for needed in ("host", "x-amz-date"):
        if needed not in names:
            problems.append("%s is not signed" % needed)

    key = keys.get(akid)
    if key is None:
        return akid, problems + ["unknown access key %s" % akid]
    if key.expires is not None and now >= key.expires:
        problems.append("access key %s expired %.1f s ago" % (akid, now - key.expires))
    sent_token = request.header("X-Amz-Security-Token")
    if key.token:
        if sent_token != key.token:
            problems.append("X-Amz-Security-Token is not the session token of %s" % akid)
        elif "x-amz-security-token" not in names:
            problems.append("X-Amz-Security-Token is not signed")
    elif sent_token is not None:
        problems.append("X-Amz-Security-Token sent with long-term key %s" % akid)

    lines = []
    for name in names:
        values = request.header_all(name)
        if not values:
            problems.append("signed header %s was not sent" % name)
        lines.append("%s:%s\n" % (name, ",".join(" ".join(v.split()) for v in values)))
    canonical = "\n".join([
        request.method,
        canonical_uri(request.path),
        canonical_query(request.query),
        "".join(lines),
        signed,
        hashlib.sha256(request.body).hexdigest(),
    ])
    content_hash = request.header("X-Amz-Content-Sha256")
    if content_hash is not None and content_hash != hashlib.sha256(request.body).hexdigest():
        problems.append("X-Amz-Content-Sha256 is not the hash of the body")
    to_sign = "AWS4-HMAC-SHA256\n%s\n%s/%s/%s/aws4_request\n%s" % (
        amz_date, date, scope_region, scope_service, hashlib.sha256(canonical.encode()).hexdigest())
    want = hmac.new(signing_key(key.secret, date, scope_region, scope_service), to_sign.encode(),
                    hashlib.sha256).hexdigest()
    if not hmac.compare_digest(want, signature):
        problems.append("signature does not match (canonical request %r)" % canonical)
    return akid, problems


# ---------------------------------------------------------------------------
# Requests and answers


class Request:
    """One request as a service saw it."""

    def __init__(self, service, method, target, headers, body):
        self.service = service
        self.method = method
        self.target = target
        path, _, query = target.partition("?")
        self.path = path
        self.query = query
        self.headers = headers  # (name, value) pairs in the order sent
        self.body = body
        self.form = {}        # STS, EC2: the decoded form fields
        self.filter_values = None  # EC2 listing: the group names of the filter, in order
        self.page = None      # EC2 listing: the index of the page served
        self.akid = None      # the access key that signed it
        self.problems = []
        self.fault = None     # the fault played instead of the answer
        self.time = time.time()

    def header(self, name):
        values = self.header_all(name)
        return values[0] if values else None

    def header_all(self, name):
        name = name.lower()
        return [v for n, v in self.headers if n.lower() == name]

    def __repr__(self):
        return "Request(%s %s %s akid=%s problems=%s fault=%s)" % (
            self.service, self.method, self.target, self.akid, self.problems, self.fault)


class Answer:
    def __init__(self, code, body=b"", content_type="text/plain", headers=()):
        self.code = code
        self.body = body.encode() if isinstance(body, str) else body
        self.headers = [("Content-Type", content_type)] + list(headers)


DROP = "drop"  # a fault: the connection is closed without an answer


def _xml(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def _iso(unix):
    return datetime.datetime.fromtimestamp(unix, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def _request_id():
    return "req-%d" % next(_request_ids)


_request_ids = itertools.count(1)


def ec2_error(code, status, message):
    return Answer(status, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Response><Errors><Error><Code>%s</Code>"
                  "<Message>%s</Message></Error></Errors><RequestID>%s</RequestID></Response>"
                  % (code, _xml(message), _request_id()), "text/xml;charset=UTF-8")


def sts_error(code, status, message, kind="Sender"):
    return Answer(status, "<ErrorResponse xmlns=\"https://sts.amazonaws.com/doc/2011-06-15/\">\n  <Error>\n"
                  "    <Type>%s</Type>\n    <Code>%s</Code>\n    <Message>%s</Message>\n  </Error>\n"
                  "  <RequestId>%s</RequestId>\n</ErrorResponse>\n" % (kind, code, _xml(message), _request_id()),
                  "text/xml")


def container_error(code, status, message):
    return Answer(status, json.dumps({"code": code, "message": message}), "application/json")


def _fault_answer(service, status):
    message = "We encountered an internal error. Please try again."
    if service in ("ec2", "unexpected"):
        return ec2_error("InternalError" if status == 500 else "Unavailable", status, message)
    if service == "sts":
        return sts_error("InternalFailure" if status == 500 else "ServiceUnavailable", status, message, "Receiver")
    if service == "container":
        return container_error("InternalError", status, message)
    return Answer(status, "")


# ---------------------------------------------------------------------------
# EC2 instances and pages


class Ec2Instance:
    """One instance as DescribeInstances shows it. name and ip are its own
    private DNS name and address (None: the element is absent); group is the
    value of its Auto Scaling group tag (None: no such tag). It also has a
    public name and address and a network interface with other private
    names and addresses, which are not the instance's own."""

    _ids = itertools.count(1)

    def __init__(self, name, ip, group, state="running", tags=()):
        self.id = "i-%017x" % next(Ec2Instance._ids)
        self.name = name
        self.ip = ip
        self.group = group
        self.state = state
        self.tags = [("Name", "node of %s" % group)] + list(tags)
        if group is not None:
            self.tags.append(("aws:autoscaling:groupName", group))

    def xml(self):
        n = int(self.id[2:], 16) % 250 + 1
        state_codes = {"pending": 0, "running": 16, "shutting-down": 32, "terminated": 48, "stopping": 64,
                       "stopped": 80}
        parts = ["<item><instanceId>%s</instanceId><imageId>ami-0e2e0e2e0e2e0e2e0</imageId>" % self.id,
                 "<instanceState><code>%d</code><name>%s</name></instanceState>" % (state_codes[self.state],
                                                                                   self.state),
                 "<dnsName>ec2-203-0-113-%d.compute.example</dnsName><ipAddress>203.0.113.%d</ipAddress>" % (n, n),
                 # The interface's copies come before the instance's own.
                 "<networkInterfaceSet><item><networkInterfaceId>eni-%d</networkInterfaceId>"
                 "<privateDnsName>eni-%d.internal</privateDnsName><privateIpAddress>10.255.0.%d</privateIpAddress>"
                 "<privateIpAddressesSet><item><privateIpAddress>10.255.1.%d</privateIpAddress>"
                 "<privateDnsName>eni-address-%d.internal</privateDnsName><primary>true</primary></item>"
                 "</privateIpAddressesSet></item></networkInterfaceSet>" % (n, n, n, n, n)]
        if self.name is not None:
            parts.append("<privateDnsName>%s</privateDnsName>" % _xml(self.name))
        if self.ip is not None:
            parts.append("<privateIpAddress>%s</privateIpAddress>" % _xml(self.ip))
        parts.append("<tagSet>%s</tagSet></item>" % "".join(
            "<item><key>%s</key><value>%s</value></item>" % (_xml(k), _xml(v)) for k, v in self.tags))
        return "".join(parts)


class Page:
    """One page of the listing: its instances (before the group filter) and
    its nextToken (None: no element; "": an empty element, as EC2 may end a
    listing), in reservations of per_reservation instances."""

    def __init__(self, instances, token=None, per_reservation=2):
        self.instances = list(instances)
        self.token = token
        self.per_reservation = per_reservation


def _describe_instances_answer(instances, token, per_reservation=2):
    reservations = []
    for start in range(0, len(instances), per_reservation):
        items = "".join(i.xml() for i in instances[start:start + per_reservation])
        reservations.append("<item><reservationId>r-%08d</reservationId><ownerId>123456789012</ownerId>"
                            "<groupSet/><instancesSet>%s</instancesSet></item>" % (start, items))
    body = ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DescribeInstancesResponse "
            "xmlns=\"http://ec2.amazonaws.com/doc/2016-11-15/\"><requestId>%s</requestId>"
            "<reservationSet>%s</reservationSet>" % (_request_id(), "".join(reservations)))
    if token is not None:
        body += "<nextToken>%s</nextToken>" % _xml(token)
    body += "</DescribeInstancesResponse>"
    return Answer(200, body, "text/xml;charset=UTF-8", [("x-amzn-requestid", _request_id())])


# ---------------------------------------------------------------------------
# The services


class FakeAws:
    """The fake services of one test. Settings are plain attributes that the
    test may change at any time; each request reads them afresh."""

    def __init__(self, region="us-east-1"):
        self.region = region
        self.keys = {}
        self.requests = []
        self._lock = threading.Lock()
        self._servers = []
        self._counter = itertools.count(1)
        # Faults: per service a queue of entries played one per request (None
        # answers normally; a status such as 500 or 503 answers with that
        # status; DROP closes the connection), then the lasting default.
        self._faults = collections.defaultdict(collections.deque)
        self._fault_after = {}
        # Lifetime in seconds of the credentials each service hands out
        # (their expiry is rounded up to a whole second, as the services send
        # it), or a queue of lifetimes taken one per hand-out.
        self.lifetime = collections.defaultdict(lambda: 3600.0)
        # Called with each request after it was answered normally.
        self.after = {}
        self.issued = collections.defaultdict(list)  # service -> Keys handed out
        # STS
        self.role_arn = "arn:aws:iam::123456789012:role/e2e"  # or several
        self.session_name = None       # None: any valid name
        self.duration_seconds = "900"  # AssumeRole; None: must be absent
        self.external_id = None        # AssumeRole; None: must be absent
        self.web_identity_token = None  # the token the next AssumeRoleWithWebIdentity must carry
        # IMDS
        self.imds_role = "e2e-role"
        self.imds_ttl_granted = None   # None: the TTL asked for
        self._imds_tokens = {}          # token -> expiry (monotonic)
        # Container credentials
        self.container_path = "/creds"
        self.container_token = None     # the Authorization header wanted; None: none
        # EC2
        self.ec2_path = "/"
        # The listing DescribeInstances serves: None answers every request
        # with an empty page; else a list of Page, the first served without
        # NextToken and each next one for the token of the page before it.
        self.ec2_pages = None
        self.ec2_groups = None  # the group names the filter must carry, in order; None: any

    # -- set-up

    def listen(self, service, cert=None):
        """Starts the service on a port of its own and returns its base URL.
        cert: (certificate, key) files for TLS, else plain HTTP."""
        server = tls_server.Server(_Handler, self, cert)
        server.service = service
        server.host = "127.0.0.1:%d" % server.port
        self._servers.append(server.start())
        return server.url

    def close(self):
        for server in self._servers:
            server.close()

    def add_key(self, akid, secret, token="", expires=None):
        with self._lock:
            self.keys[akid] = Key(akid, secret, token, expires)

    def fail(self, service, *faults, then=None):
        """The next requests to service get faults, one each (None answers
        normally), and the ones after them get then. A fault is a status
        (500, 503: the service's usual error for it), DROP, an Answer, or a
        function that makes one for each request."""
        with self._lock:
            self._faults[service] = collections.deque(faults)
            self._fault_after[service] = then

    # -- what the tests read

    def seen(self, service=None, path=None):
        with self._lock:
            return [r for r in self.requests
                    if (service is None or r.service == service) and (path is None or r.path == path)]

    def count(self, service=None, path=None):
        return len(self.seen(service, path))

    def failures(self):
        """Every problem of every request, as "service METHOD target: problem"."""
        with self._lock:
            return ["%s %s %s: %s" % (r.service, r.method, r.target, p) for r in self.requests for p in r.problems]

    # -- inside

    def _record(self, request):
        with self._lock:
            self.requests.append(request)

    def _next_fault(self, service):
        with self._lock:
            queue = self._faults[service]
            if queue:
                return queue.popleft()
            return self._fault_after.get(service)

    def _issue(self, service, tag):
        """New temporary credentials, known to the services from now on."""
        with self._lock:
            n = next(self._counter)
            lifetime = self.lifetime[service]
            if isinstance(lifetime, collections.deque):
                lifetime = lifetime.popleft() if len(lifetime) > 1 else lifetime[0]
            key = Key("ASIA%s%04d" % (tag, n), plant("secret-key"), plant("session-token"),
                      math.ceil(time.time() + lifetime))
            self.keys[key.akid] = key
            self.issued[service].append(key)
            return key

    def _keys(self):
        with self._lock:
            return dict(self.keys)

    def handle(self, service, request, host):
        """The answer to request, or DROP."""
        if request.header("Host") != host:
            request.problems.append("Host header %r, want %r" % (request.header("Host"), host))
        # A request answered with a fault is still checked, but nothing is
        # handed out for it.
        request.fault = self._next_fault(service)
        handler = getattr(self, "_" + service, None) or self._unexpected
        answer = handler(request)
        if request.fault is not None:
            if isinstance(request.fault, Answer):
                return request.fault
            if callable(request.fault):
                return request.fault()
            return DROP if request.fault == DROP else _fault_answer(service, request.fault)
        if not request.problems and service in self.after:
            self.after[service](request)
        return answer

    def _unexpected(self, request):
        request.problems.append("a request to a service that the test did not expect")
        return ec2_error("InvalidAction", 400, "not served here")

    def _ec2(self, request):
        if request.method != "POST":
            request.problems.append("method %s, want POST" % request.method)
        if request.path != self.ec2_path:
            request.problems.append("path %r, want %r" % (request.path, self.ec2_path))
        if not (request.header("Content-Type") or "").startswith("application/x-www-form-urlencoded"):
            request.problems.append("Content-Type %r" % request.header("Content-Type"))
        form = _parse_form(request)
        if form.get("Action") != "DescribeInstances" or form.get("Version") != "2016-11-15":
            request.problems.append("form %r is not DescribeInstances of 2016-11-15" % sorted(form))
        request.form = form
        request.akid, problems = verify_sigv4(request, "ec2", self.region, self._keys(), time.time())
        request.problems += problems
        if problems:
            return ec2_error("AuthFailure", 403, "AWS was not able to validate the provided access credentials")
        if self.ec2_pages is None:
            return _describe_instances_answer([], None)
        return self._ec2_page(request, form)

    def _ec2_page(self, request, form):
        """The page of self.ec2_pages that the request's NextToken asks for,
        its instances filtered as EC2 filters them."""
        values = []
        while "Filter.1.Value.%d" % (len(values) + 1) in form:
            values.append(form["Filter.1.Value.%d" % (len(values) + 1)])
        request.filter_values = values
        known = {"Action", "Version", "Filter.1.Name", "MaxResults", "NextToken"} | \
            {"Filter.1.Value.%d" % (i + 1) for i in range(len(values))}
        if sorted(set(form) - known):
            request.problems.append("unexpected form fields %s" % sorted(set(form) - known))
        if form.get("Filter.1.Name") != "tag:aws:autoscaling:groupName":
            request.problems.append("filter name %r" % form.get("Filter.1.Name"))
        if self.ec2_groups is not None and values != list(self.ec2_groups):
            request.problems.append("filter values %r, want %r" % (values, list(self.ec2_groups)))
        if form.get("MaxResults") != "1000":
            request.problems.append("MaxResults %r, want '1000'" % form.get("MaxResults"))
        token = form.get("NextToken")
        if token is None:
            index = 0
        else:
            index = next((i + 1 for i, page in enumerate(self.ec2_pages[:-1]) if page.token == token and token),
                         None)
            if index is None:
                request.problems.append("NextToken %r is no token that was handed out" % token)
                return ec2_error("InvalidParameterValue", 400, "Invalid value '%s' for nextToken" % token)
        request.page = index
        page = self.ec2_pages[index]
        wanted = [i for i in page.instances if i.group is not None and i.group in values]
        return _describe_instances_answer(wanted, page.token, page.per_reservation)

    def _sts(self, request):
        if request.method != "POST" or request.path != "/":
            request.problems.append("%s %s, want POST /" % (request.method, request.path))
        if not (request.header("Content-Type") or "").startswith("application/x-www-form-urlencoded"):
            request.problems.append("Content-Type %r" % request.header("Content-Type"))
        form = request.form = _parse_form(request)
        action = form.get("Action")
        if form.get("Version") != "2011-06-15":
            request.problems.append("Version %r, want 2011-06-15" % form.get("Version"))
        arns = (self.role_arn,) if isinstance(self.role_arn, str) else tuple(self.role_arn)
        if form.get("RoleArn") not in arns:
            request.problems.append("RoleArn %r, want one of %r" % (form.get("RoleArn"), arns))
        name = form.get("RoleSessionName")
        if self.session_name is not None and name != self.session_name:
            request.problems.append("RoleSessionName %r, want %r" % (name, self.session_name))
        elif not re.fullmatch(r"[\w+=,.@-]{2,64}", name or ""):
            request.problems.append("RoleSessionName %r is not a valid session name" % name)
        if action == "AssumeRole":
            for field, want in (("DurationSeconds", self.duration_seconds), ("ExternalId", self.external_id)):
                if form.get(field) != want:
                    request.problems.append("%s %r, want %r" % (field, form.get(field), want))
            request.akid, problems = verify_sigv4(request, "sts", self.region, self._keys(), time.time())
            request.problems += problems
            if problems:
                return sts_error("SignatureDoesNotMatch", 403, "The request signature we calculated does not "
                                 "match the signature you provided.")
        elif action == "AssumeRoleWithWebIdentity":
            if request.header("Authorization") is not None:
                request.problems.append("AssumeRoleWithWebIdentity is signed")
            if form.get("WebIdentityToken") != self.web_identity_token:
                request.problems.append("WebIdentityToken is not the expected token")
                return sts_error("InvalidIdentityToken", 400, "Couldn't retrieve verification key from your "
                                 "identity provider")
        else:
            request.problems.append("Action %r" % action)
            return sts_error("InvalidAction", 400, "Could not find operation %s" % action)
        if request.problems:
            return sts_error("ValidationError", 400, "1 validation error detected")
        if request.fault is not None:
            return None
        key = self._issue("sts", "STS")
        return Answer(200, (
            "<{a}Response xmlns=\"https://sts.amazonaws.com/doc/2011-06-15/\">\n  <{a}Result>\n"
            "    <AssumedRoleUser>\n      <AssumedRoleId>AROAE2E:{n}</AssumedRoleId>\n"
            "      <Arn>arn:aws:sts::123456789012:assumed-role/e2e/{n}</Arn>\n    </AssumedRoleUser>\n"
            "    <Credentials>\n      <AccessKeyId>{k.akid}</AccessKeyId>\n"
            "      <SecretAccessKey>{s}</SecretAccessKey>\n      <SessionToken>{t}</SessionToken>\n"
            "      <Expiration>{e}</Expiration>\n    </Credentials>\n  </{a}Result>\n"
            "  <ResponseMetadata>\n    <RequestId>{r}</RequestId>\n  </ResponseMetadata>\n</{a}Response>\n").format(
                a=action, n=_xml(name), k=key, s=_xml(key.secret), t=_xml(key.token), e=_iso(key.expires),
                r=_request_id()), "text/xml")

    def _imds(self, request):
        ttl_header = "X-Aws-Ec2-Metadata-Token-Ttl-Seconds"
        if request.path == "/latest/api/token":
            ttl = request.header(ttl_header)
            if request.method != "PUT":
                request.problems.append("token requested with %s" % request.method)
                return Answer(405, "")
            if ttl is None or not ttl.isdigit() or not 1 <= int(ttl) <= 21600:
                request.problems.append("token TTL %r is not 1 to 21600 seconds" % ttl)
                return Answer(400, "")
            if request.fault is not None:
                return None
            granted = self.imds_ttl_granted or int(ttl)
            token = plant("imds-token")
            with self._lock:
                self._imds_tokens[token] = time.monotonic() + granted
            return Answer(200, token, headers=[(ttl_header, str(granted))])
        token = request.header("X-Aws-Ec2-Metadata-Token")
        with self._lock:
            expiry = self._imds_tokens.get(token)
        if token is None:
            request.problems.append("no session token (IMDSv1)")
            return Answer(401, "")
        if expiry is None or time.monotonic() >= expiry:
            request.problems.append("unknown or expired session token")
            return Answer(401, "")
        if request.method != "GET":
            request.problems.append("method %s" % request.method)
            return Answer(405, "")
        roles = "/latest/meta-data/iam/security-credentials/"
        if request.path == roles:
            return Answer(200, self.imds_role)
        if request.path == roles + self.imds_role and request.fault is None:
            key = self._issue("imds", "IMDS")
            return Answer(200, json.dumps({
                "Code": "Success", "LastUpdated": _iso(time.time()), "Type": "AWS-HMAC",
                "AccessKeyId": key.akid, "SecretAccessKey": key.secret, "Token": key.token,
                "Expiration": _iso(key.expires)}, indent=2))
        return Answer(404, "")

    def _container(self, request):
        if request.method != "GET" or request.target != self.container_path:
            request.problems.append("%s %s, want GET %s" % (request.method, request.target, self.container_path))
        if request.header("Accept") != "application/json":
            request.problems.append("Accept %r, want application/json" % request.header("Accept"))
        if request.header("Authorization") != self.container_token:
            request.problems.append("Authorization is not the expected token")
            return container_error("AccessDenied", 401, "the authorization token is not valid")
        if request.problems:
            return container_error("InvalidRequest", 400, "bad request")
        if request.fault is not None:
            return None
        key = self._issue("container", "ECS")
        return Answer(200, json.dumps({
            "RoleArn": self.role_arn, "AccessKeyId": key.akid, "SecretAccessKey": key.secret,
            "Token": key.token, "AccountId": "123456789012", "Expiration": _iso(key.expires)}),
            "application/json")


def _parse_form(request):
    try:
        pairs = urllib.parse.parse_qsl(request.body.decode(), keep_blank_values=True, strict_parsing=True)
    except (UnicodeDecodeError, ValueError):
        request.problems.append("the body is not a form")
        return {}
    form = {}
    for name, value in pairs:
        if name in form:
            request.problems.append("form field %s given twice" % name)
        form[name] = value
    return form


class _Handler(tls_server.Handler):
    def _serve(self):
        fake, service = self.server.fake, self.server.service
        length = self.headers.get("Content-Length")
        if self.headers.get("Transfer-Encoding"):
            body = b""
            self.close_connection = True
        else:
            body = self.rfile.read(int(length)) if length else b""
        request = Request(service, self.command, self.path, list(self.headers.items()), body)
        if self.headers.get("Transfer-Encoding"):
            request.problems.append("a chunked body")
        answer = fake.handle(service, request, self.server.host)
        fake._record(request)
        if answer is DROP:
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        self.send_answer(answer.code, answer.headers, answer.body)

    do_GET = do_PUT = do_POST = do_DELETE = do_HEAD = _serve
