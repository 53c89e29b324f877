"""What the benchmarks run against: a service on 127.0.0.1 that answers
every request 200, over http or https with a throwaway CA."""

import contextlib
import http.server
import os
import ssl
import subprocess
import tempfile
import threading

KELVANE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                       "build", "kelvane")


class _Ok(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_HEAD(self):
        self.rfile.read(int(self.headers.get("Content-Length") or 0))
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    do_POST = do_HEAD

    def log_message(self, *args):
        pass


@contextlib.contextmanager
def service(tls=None):
    """Yields the base URL of a service on 127.0.0.1 that answers 200, in
    TLS when tls (a server ssl.SSLContext) is given."""
    srv = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Ok)
    if tls:
        # The handshake happens in the connection's own thread.
        srv.socket = tls.wrap_socket(srv.socket, server_side=True,
                                     do_handshake_on_connect=False)
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    try:
        yield "%s://127.0.0.1:%d" % ("https" if tls else "http",
                                     srv.server_address[1])
    finally:
        srv.shutdown()
        srv.server_close()


@contextlib.contextmanager
def certificates():
    """Yields (directory, CA file, server context): a CA and a certificate
    it signed for 127.0.0.1, offering http/1.1 only."""
    with tempfile.TemporaryDirectory(prefix="bench.") as d:
        ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
              "-nodes", "-days", "2"]
        for args in (["-subj", "/CN=bench CA", "-keyout", "ca.key",
                      "-out", "ca.pem"],
                     ["-subj", "/CN=127.0.0.1", "-CA", "ca.pem", "-CAkey",
                      "ca.key", "-addext", "subjectAltName=IP:127.0.0.1",
                      "-addext", "basicConstraints=CA:FALSE",
                      "-keyout", "server.key", "-out", "server.pem"]):
            subprocess.run(["openssl", "req", "-x509"] + ec + args, cwd=d,
                           check=True, capture_output=True)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(os.path.join(d, "server.pem"),
                            os.path.join(d, "server.key"))
        ctx.set_alpn_protocols(["http/1.1"])
        yield d, os.path.join(d, "ca.pem"), ctx
