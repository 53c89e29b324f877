"""TLS on loopback: a throwaway CA and server certificate, TLS contexts for
a Server, a listener that stalls the handshake, and the HTTP/2 server of
h2server.js.

Everything is made at test time with the openssl command in a temporary
directory and listens on loopback only.
"""

import json
import os
import shutil
import socket
import ssl
import subprocess
import tempfile
import threading
import unittest

from .server import Closable, Listener
from .tool import wait_for

HERE = os.path.dirname(os.path.abspath(__file__))


def _openssl(cwd, *args):
    subprocess.run(("openssl",) + args, cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


class TLS(Closable):
    """A CA (ca_file) and a server certificate it signed (cert_file,
    key_file) for the given names: host names and IP addresses. The files
    live in a temporary directory removed by close()."""

    def __init__(self, names=("localhost", "127.0.0.1", "::1"),
                 cn="kelvane test CA"):
        self.dir = tempfile.mkdtemp(prefix="kit-tls.")
        self.ca_file = os.path.join(self.dir, "ca.pem")
        self.cert_file = os.path.join(self.dir, "server.pem")
        self.key_file = os.path.join(self.dir, "server.key")
        ec = ("-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
              "-nodes")
        _openssl(self.dir, "req", "-x509", *ec, "-days", "2",
                 "-subj", "/CN=" + cn, "-keyout", "ca.key", "-out", "ca.pem",
                 "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        _openssl(self.dir, "req", "-new", *ec, "-subj", "/CN=" + names[0],
                 "-keyout", "server.key", "-out", "server.csr")
        alt = ",".join(("IP:" if _is_ip(n) else "DNS:") + n for n in names)
        with open(os.path.join(self.dir, "ext.cnf"), "w") as f:
            f.write("subjectAltName=%s\nbasicConstraints=CA:FALSE\n"
                    "extendedKeyUsage=serverAuth\n" % alt)
        _openssl(self.dir, "x509", "-req", "-in", "server.csr", "-CA",
                 "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-days",
                 "2", "-extfile", "ext.cnf", "-out", "server.pem")

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def dated(self, start, end):
        """The server certificate again, valid from start to end
        ("YYYYMMDDHHMMSSZ"), signed by the CA; returns its file."""
        name = "server-%s-%s.pem" % (start, end)
        with open(os.path.join(self.dir, "ca.cnf"), "w") as f:
            f.write("[ca]\ndefault_ca = d\n[d]\ndatabase = index.txt\n"
                    "new_certs_dir = .\nserial = serial\n"
                    "default_md = sha256\npolicy = p\nunique_subject = no\n"
                    "[p]\ncommonName = supplied\n")
        open(os.path.join(self.dir, "index.txt"), "w").close()
        with open(os.path.join(self.dir, "serial"), "w") as f:
            f.write("%d\n" % (1000 + len(os.listdir(self.dir))))
        _openssl(self.dir, "ca", "-batch", "-config", "ca.cnf", "-cert",
                 "ca.pem", "-keyfile", "ca.key", "-in", "server.csr",
                 "-startdate", start, "-enddate", end, "-extfile",
                 "ext.cnf", "-notext", "-out", name)
        return os.path.join(self.dir, name)

    def self_signed(self):
        """A certificate for the same names that signs itself; returns
        (certificate file, key file)."""
        _openssl(self.dir, "req", "-x509", "-newkey", "ec", "-pkeyopt",
                 "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
                 "-subj", "/CN=self-signed", "-keyout", "self.key",
                 "-out", "self.pem", "-extensions", "ext", "-config",
                 self._ext_config())
        return (os.path.join(self.dir, "self.pem"),
                os.path.join(self.dir, "self.key"))

    def _ext_config(self):
        path = os.path.join(self.dir, "self.cnf")
        with open(os.path.join(self.dir, "ext.cnf")) as f:
            ext = f.read()
        with open(path, "w") as f:
            f.write("[req]\ndistinguished_name = dn\n[dn]\n[ext]\n" + ext)
        return path

    def context(self, alpn=None, versions=None, cert=None, key=None):
        """A server context with this certificate, or with cert (a file)
        and key (default: the server's key). alpn: the protocols the
        server accepts, in its order of preference (None: no ALPN).
        versions: (min, max) as ssl.TLSVersion names, e.g. ("TLSv1_1",
        "TLSv1_1"); old versions get the security level they need."""
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert or self.cert_file, key or self.key_file)
        if alpn:
            ctx.set_alpn_protocols(list(alpn))
        if versions:
            lo, hi = (getattr(ssl.TLSVersion, v) for v in versions)
            if lo < ssl.TLSVersion.TLSv1_2:
                ctx.set_ciphers("DEFAULT:@SECLEVEL=0")
            ctx.minimum_version, ctx.maximum_version = lo, hi
        return ctx

    def env(self):
        """Environment entries that make kelvane trust this CA only."""
        return {"SSL_CERT_FILE": self.ca_file,
                "SSL_CERT_DIR": os.path.join(self.dir, "no-such-dir")}


class TLSTestCase(unittest.TestCase):
    """Test cases that share one TLS (names: NAMES) for the whole class, and
    the environment that makes kelvane trust it only."""

    NAMES = ("localhost", "127.0.0.1", "::1")

    @classmethod
    def setUpClass(cls):
        cls.tls = TLS(names=cls.NAMES)
        cls.env = cls.tls.env()

    @classmethod
    def tearDownClass(cls):
        cls.tls.close()


def _is_ip(name):
    for family in (socket.AF_INET, socket.AF_INET6):
        try:
            socket.inet_pton(family, name)
            return True
        except OSError:
            pass
    return False


class Stall(Listener):
    """A TCP listener on loopback that accepts connections and never answers
    (a TLS handshake through it never finishes). Counts the connections;
    close() drops them."""

    def __init__(self, host="127.0.0.1"):
        super().__init__(host)
        self.url = "https://%s:%d" % (self.host, self.port)


class H2Server(Closable):
    """The HTTP/2 server of h2server.js on 127.0.0.1 with the certificate of
    tls. script maps a path to its answer: {"status": 404, "interim": [103],
    "headers": {...}, "body": "..."}; other paths get 200. The node process
    ends when close() closes its input, or when the test process dies.

    requests: one dict per stream, in the order the streams ended:
    {"session": n, "method", "path", "headers": [[name, value], ...] in
    wire order, pseudo-headers included, "body": text (latin-1)}.
    sessions: the number of connections the server accepted. alpn: the
    protocol lists clients offered, one per TLS handshake."""

    def __init__(self, tls, script=None):
        self._proc = subprocess.Popen(
            ["node", os.path.join(HERE, "h2server.js"), tls.cert_file,
             tls.key_file, json.dumps(script or {})],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
            encoding="latin-1")
        self.requests = []
        self.sessions = 0
        self.alpn = []
        first = json.loads(self._proc.stdout.readline())
        self.port = first["port"]
        self.url = "https://127.0.0.1:%d" % self.port
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self._proc.stdout:
            ev = json.loads(line)
            if ev.get("event") == "session":
                self.sessions = ev["session"]
            elif ev.get("event") == "alpn":
                self.alpn.append(ev["protocols"])
            else:
                self.requests.append(ev)

    def wait(self, n, timeout=10):
        """Waits until n streams were recorded; returns the requests."""
        wait_for(lambda: len(self.requests) >= n, timeout,
                 "%d HTTP/2 streams" % n)
        return self.requests

    def close(self):
        if self._proc.poll() is None:
            self._proc.stdin.close()
            try:
                self._proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self._proc.kill()
                self._proc.wait()
        self._proc.stdout.close()
