"""The threaded loopback HTTP server under the fakes, over TLS or plain HTTP,
and the quiet HTTP/1.1 handler they build on.

Only Python's standard library is used."""

import http.server
import socket
import socketserver
import ssl
import threading


class Handler(http.server.BaseHTTPRequestHandler):
    """Keeps connections open between requests and logs nothing."""

    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def send_answer(self, code, headers, body):
        """The whole answer: status, headers, Content-Length and body."""
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    """Listens on a free port of 127.0.0.1 and serves each connection in a
    thread of its own. cert is a (certificate, key) pair of files for TLS;
    None serves plain HTTP. The handler reaches the fake through
    self.server.fake."""

    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, handler, fake, cert=None):
        super().__init__(("127.0.0.1", 0), handler)
        self.fake = fake
        self.tls = None
        if cert is not None:
            self.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.tls.load_cert_chain(cert[0], cert[1])
        self.port = self.server_address[1]
        self.url = "%s://127.0.0.1:%d" % ("https" if cert is not None else "http", self.port)
        self._thread = None

    def start(self):
        self._thread = threading.Thread(target=self.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True)
        self._thread.start()
        return self

    def close(self):
        self.shutdown()
        self.server_close()

    def finish_request(self, request, client_address):
        if self.tls is not None:
            # The handshake runs in the connection's own thread: a client
            # that rejects the certificate holds up nobody else.
            try:
                request = self.tls.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return
        try:
            self.RequestHandlerClass(request, client_address, self)
        except (ConnectionError, ssl.SSLError, OSError):
            pass  # the client went away
        finally:
            try:
                request.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            request.close()

    def handle_error(self, request, client_address):
        pass
