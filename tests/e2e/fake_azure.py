"""A fake Microsoft Entra ID token endpoint and a fake Azure Resource Manager
on one loopback HTTPS server, for the azure source's end-to-end tests.

Entra ID: POST /<tenant>/oauth2/v2.0/token with the client credentials grant
hands out bearer tokens ("token-1", "token-2", ...) for the Resource Manager
scope to the one known application, which proves itself with its client
secret or, when a certificate is registered, with a client assertion signed
by the certificate's key (checked claim by claim, the signature by openssl).
Each token lives as long as its expires_in says; Resource Manager refuses it
after that.

Resource Manager: the scale sets of one resource group of one subscription,
each with its VM listing (in pages, linked by nextLink), the instance views
of its VMs and its network interface listing. Requests must carry a token
that was handed out and not revoked, and the api-version of their
operation; anything else is recorded as a problem. Faults can be queued per
operation ("vms", "view", "nics", "token")."""

import base64
import hashlib
import json
import os
import ssl
import subprocess
import tempfile
import threading
import time
import urllib.parse

import tls_server

TENANT = "72f988bf-86f1-41af-91ab-2d7cd011db47"
CLIENT_ID = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9"
SCOPE = "https://management.core.windows.net//.default"
ASSERTION_TYPE = "urn:ietf:params:oauth:client-assertion-type:jwt-bearer"


def _unbase64url(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


class Certificate:
    """An application certificate as Entra ID knows it: the SHA-256
    thumbprint of its DER form and its public key (a PEM file for openssl)."""

    def __init__(self, cert_pem_path, directory):
        with open(cert_pem_path) as f:
            text = f.read()
        end = "-----END CERTIFICATE-----"
        der = ssl.PEM_cert_to_DER_cert(text[text.index("-----BEGIN CERTIFICATE-----"):text.index(end) + len(end)])
        self.thumbprint = base64.urlsafe_b64encode(hashlib.sha256(der).digest()).rstrip(b"=").decode()
        self.public_key = os.path.join(directory, os.path.basename(cert_pem_path) + ".pub")
        subprocess.run(["openssl", "x509", "-in", cert_pem_path, "-pubkey", "-noout", "-out", self.public_key],
                       check=True, capture_output=True)

    def verify(self, signed, signature):
        """Whether signature is a PS256 signature (RSA-PSS, SHA-256, salt of
        32 bytes) of signed by this certificate's key."""
        with tempfile.TemporaryDirectory(prefix="fake-azure-jws-") as d:
            data, sig = os.path.join(d, "data"), os.path.join(d, "sig")
            with open(data, "wb") as f:
                f.write(signed)
            with open(sig, "wb") as f:
                f.write(signature)
            done = subprocess.run(["openssl", "dgst", "-sha256", "-sigopt", "rsa_padding_mode:pss",
                                   "-sigopt", "rsa_pss_saltlen:32", "-verify", self.public_key,
                                   "-signature", sig, data], capture_output=True)
            return done.returncode == 0


class Request:
    def __init__(self, operation, method, target, headers, body):
        self.operation = operation
        self.method = method
        self.target = target
        self.path, _, query = target.partition("?")
        self.query = dict(urllib.parse.parse_qsl(query, keep_blank_values=True))
        self.headers = headers
        self.body = body
        self.problems = []

    def header(self, name):
        for key, value in self.headers:
            if key.lower() == name.lower():
                return value
        return None


class Answer:
    def __init__(self, code, body=b"", headers=()):
        self.code = code
        self.body = body if isinstance(body, bytes) else json.dumps(body).encode()
        self.headers = [("Content-Type", "application/json; charset=utf-8")] + list(headers)


def arm_error(status, code, message, headers=()):
    return Answer(status, {"error": {"code": code, "message": message}},
                  headers=[("x-ms-request-id", "e2e-%d-%s" % (status, code))] + list(headers))


class ScaleSet:
    """vm_pages: lists of VM records (see vm()), one per page; views:
    instance ID to power code (None: the VM is gone); nics: NIC records."""

    def __init__(self, vm_pages, views, nics):
        self.vm_pages = vm_pages
        self.views = views
        self.nics = nics


def vm_id(sub, rg, vmss, n):
    return ("/subscriptions/%s/resourceGroups/%s/providers/Microsoft.Compute/virtualMachineScaleSets/%s/"
            "virtualMachines/%d" % (sub, rg, vmss, n))


def vm(sub, rg, vmss, n, state="Succeeded"):
    # Compute writes the resource group in upper case.
    return {"id": vm_id(sub, rg.upper(), vmss, n), "instanceId": str(n), "name": "%s_%d" % (vmss, n),
            "properties": {"provisioningState": state, "osProfile": {"computerName": "%s%06d" % (vmss, n)}}}


def nic(sub, rg, vmss, n, address, primary=True):
    return {"id": vm_id(sub, rg, vmss, n) + "/networkInterfaces/nic0",
            "properties": {"primary": primary, "virtualMachine": {"id": vm_id(sub, rg, vmss, n)},
                           "ipConfigurations": [{"properties": {"privateIPAddress": address}}]}}


class FakeAzure:
    def __init__(self, subscription, resource_group, secret):
        self.subscription = subscription
        self.resource_group = resource_group
        self.secret = secret
        self.scale_sets = {}
        self.lock = threading.Lock()
        self.requests = []
        self.faults = {}
        self.tokens = []
        self.expiry = {}
        self.token_lifetimes = []  # expires_in of the next tokens; then 3599
        self.certificate = None  # a Certificate: the application signs assertions, has no secret
        self.revoked = set()
        self.base = None
        self._server = None

    def listen(self, cert):
        self._server = tls_server.Server(_Handler, self, cert).start()
        self.base = self._server.url
        return self.base

    def close(self):
        if self._server:
            self._server.close()

    def fail(self, operation, *answers):
        """The next requests of the operation get these answers."""
        with self.lock:
            self.faults.setdefault(operation, []).extend(answers)

    def revoke_all(self):
        with self.lock:
            self.revoked.update(self.tokens)

    def seen(self, operation=None):
        with self.lock:
            return [r for r in self.requests if operation is None or r.operation == operation]

    def problems(self):
        with self.lock:
            return [(r.operation, r.target, p) for r in self.requests for p in r.problems]

    def handle(self, request):
        with self.lock:
            self.requests.append(request)
            queued = self.faults.get(request.operation)
            if queued:
                return queued.pop(0)
        if request.operation == "token":
            return self._token(request)
        if request.operation == "unknown":
            request.problems.append("unknown request")
            return arm_error(404, "NotFound", "no such thing")
        return self._arm(request)

    def _token(self, request):
        form = dict(urllib.parse.parse_qsl(request.body.decode()))
        refusal = "AADSTS700016: Application not found." if form.get("client_id") != CLIENT_ID else \
            self._client_refusal(request, form)
        if refusal:
            return Answer(401, {"error": "invalid_client", "error_description": refusal + "\r\nTrace ID: x"})
        if form.get("scope") != SCOPE or form.get("grant_type") != "client_credentials":
            request.problems.append("token form %r" % sorted((k, v) for k, v in form.items()
                                                            if k not in ("client_secret", "client_assertion")))
        with self.lock:
            token = "token-%d" % (len(self.tokens) + 1)
            lifetime = self.token_lifetimes.pop(0) if self.token_lifetimes else 3599
            self.tokens.append(token)
            self.expiry[token] = time.time() + lifetime
        return Answer(200, {"token_type": "Bearer", "expires_in": lifetime, "ext_expires_in": lifetime,
                            "access_token": token})

    def _client_refusal(self, request, form):
        """Why the application is not let in, or None."""
        if self.certificate is None:
            if form.get("client_secret") != self.secret or "client_assertion" in form:
                return "AADSTS7000215: Invalid client secret is provided."
            return None
        bad = "AADSTS700027: Client assertion failed signature validation."
        if "client_secret" in form or form.get("client_assertion_type") != ASSERTION_TYPE:
            request.problems.append("not a client assertion: %r" % sorted(form))
            return bad
        try:
            encoded = form.get("client_assertion", "").split(".")
            header, claims = (json.loads(_unbase64url(part)) for part in encoded[:2])
            signature = _unbase64url(encoded[2])
        except (ValueError, IndexError) as e:
            request.problems.append("client assertion unreadable: %s" % e)
            return bad
        if len(encoded) != 3:
            request.problems.append("client assertion of %d parts" % len(encoded))
            return bad
        if header.get("x5t#S256") != self.certificate.thumbprint:
            # Signed with a certificate the application does not have.
            return ("AADSTS700027: The certificate with identifier used to sign the client assertion is not "
                    "registered on application.")
        now = time.time()
        want = {"alg": "PS256", "aud": self.base + request.path, "iss": CLIENT_ID, "sub": CLIENT_ID}
        got = dict(header, **claims)
        for name, value in want.items():
            if got.get(name) != value:
                request.problems.append("client assertion %s %r" % (name, got.get(name)))
        if not isinstance(claims.get("exp"), int) or claims["exp"] <= now:
            request.problems.append("client assertion exp %r is not in the future" % claims.get("exp"))
        if not claims.get("jti"):
            request.problems.append("client assertion without jti")
        if not self.certificate.verify((encoded[0] + "." + encoded[1]).encode(), signature):
            request.problems.append("client assertion signature does not verify")
        return bad if request.problems else None

    def _arm(self, request):
        auth = request.header("Authorization") or ""
        with self.lock:
            valid = auth.startswith("Bearer ") and auth[7:] in self.tokens and auth[7:] not in self.revoked
            expired = valid and time.time() >= self.expiry[auth[7:]]
        if expired:
            request.problems.append("an expired token")
            return arm_error(401, "ExpiredAuthenticationToken", "The access token expiry UTC time is earlier "
                                                                "than current UTC time.")
        if not valid:
            return arm_error(401, "InvalidAuthenticationToken", "The access token is invalid.")
        if request.header("Accept") != "application/json":
            request.problems.append("Accept %r" % request.header("Accept"))
        if not request.header("x-ms-client-request-id"):
            request.problems.append("no x-ms-client-request-id")
        parts = [urllib.parse.unquote(p) for p in request.path.split("/")]
        # ['', 'subscriptions', sub, 'resourceGroups', rg, 'providers', ns, 'virtualMachineScaleSets', name, ...]
        if len(parts) < 10 or parts[2] != self.subscription or parts[4].lower() != self.resource_group.lower():
            return arm_error(404, "ResourceGroupNotFound",
                             "Resource group '%s' could not be found." % (parts[4] if len(parts) > 4 else ""))
        scale_set = self.scale_sets.get(parts[8])
        if scale_set is None:
            return arm_error(404, "ResourceNotFound",
                             "The Resource 'Microsoft.Compute/virtualMachineScaleSets/%s' under resource group "
                             "'%s' was not found." % (parts[8], parts[4]))
        want_version = "2018-10-01" if request.operation == "nics" else "2022-11-01"
        if request.query.get("api-version") != want_version:
            request.problems.append("api-version %r" % request.query.get("api-version"))
        if request.operation == "vms":
            page = int(request.query.get("$skiptoken", "0"))
            answer = {"value": scale_set.vm_pages[page]}
            if page + 1 < len(scale_set.vm_pages):
                answer["nextLink"] = "%s%s?api-version=2022-11-01&$skiptoken=%d" % (self.base, request.path, page + 1)
            return Answer(200, answer)
        if request.operation == "view":
            code = scale_set.views.get(parts[10])
            if code is None:
                return arm_error(404, "NotFound", "The entity was not found in this Azure location.")
            return Answer(200, {"statuses": [{"code": "ProvisioningState/succeeded"}, {"code": code}]})
        return Answer(200, {"value": scale_set.nics})


def _operation(method, path):
    if method == "POST" and path.endswith("/oauth2/v2.0/token"):
        return "token"
    lower = path.split("?")[0].lower()
    if method != "GET":
        return "unknown"
    if lower.endswith("/instanceview"):
        return "view"
    if lower.endswith("/virtualmachines"):
        return "vms"
    if lower.endswith("/networkinterfaces"):
        return "nics"
    return "unknown"


class _Handler(tls_server.Handler):
    def _serve(self):
        length = self.headers.get("Content-Length")
        body = self.rfile.read(int(length)) if length else b""
        request = Request(_operation(self.command, self.path), self.command, self.path,
                          list(self.headers.items()), body)
        answer = self.server.fake.handle(request)
        self.send_answer(answer.code, answer.headers, answer.body)

    do_GET = do_POST = _serve
