"""Proxies on loopback: an HTTP forward proxy (optionally behind TLS, an
"https" proxy) and a SOCKS5 server, recording what clients send.

Neither ever connects beyond loopback: a tunnel or a forwarded request goes
to the requested host only when it is a loopback address or "localhost",
otherwise to the given upstream (a loopback (host, port)), otherwise it is
refused. So a request for a made-up name such as service.invalid is served
on this machine and never leaves it.
"""

import base64
import select
import socket
import ssl
import struct
import urllib.parse

from .server import Close, HttpListener, Listener, response

LOOPBACK = ("127.", "::1", "localhost")


def _loopback(host):
    return host.startswith(LOOPBACK) or host == "::1"


def _relay(a, b):
    """Passes bytes both ways until either side ends."""
    socks = [a, b]
    try:
        while True:
            ready = [s for s in socks
                     if isinstance(s, ssl.SSLSocket) and s.pending()]
            if not ready:
                ready, _, _ = select.select(socks, [], [], 60)
                if not ready:
                    return
            for s in ready:
                data = s.recv(65536)
                if not data:
                    return
                (b if s is a else a).sendall(data)
    except OSError:
        pass


def _dial(proxy, host, port):
    """A connection of proxy's onward, for a tunnel or a forwarded request,
    dropped when proxy closes; None when the target is neither loopback nor
    mapped to proxy.upstream."""
    if _loopback(host):
        target = ("127.0.0.1" if host == "localhost" else host, port)
    elif proxy.upstream:
        target = proxy.upstream
    else:
        return None
    return proxy.track(socket.create_connection(target, timeout=10))


class HttpProxy(HttpListener):
    """An HTTP proxy. Every request it gets is recorded in requests as a
    Request (raw bytes as received; for CONNECT only the head).

    A forwarded request (absolute URL as target) is answered by
    handler(req) when one is given, with raw bytes as a Server does;
    else it is passed to its host (or upstream) in origin form with
    "Connection: close" and the answer relayed back. CONNECT opens a tunnel
    to the host (or upstream). auth=(user, password) demands Basic proxy
    authorisation and answers 407 without it. tls: an ssl.SSLContext makes
    this an "https" proxy."""

    def __init__(self, handler=None, upstream=None, auth=None, tls=None,
                 host="127.0.0.1"):
        self.handler = handler
        self.upstream = upstream
        self.auth = auth
        super().__init__(host, tls)

    def _authorised(self, req):
        if not self.auth:
            return True
        want = "Basic " + base64.b64encode(
            ("%s:%s" % self.auth).encode()).decode()
        return req.header("Proxy-Authorization") == want

    def serve(self, s, n):
        for req, rest in self.receive(s, n):
            if not self._authorised(req):
                s.sendall(response(
                    "407 Proxy Authentication Required",
                    ["Proxy-Authenticate: Basic realm=\"test\""]))
                continue
            if req.method == "CONNECT":
                host, _, port = req.target.rpartition(":")
                up = _dial(self, host.strip("[]"), int(port))
                if up is None:
                    s.sendall(response("502 Bad Gateway"))
                    return
                s.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                if rest:
                    up.sendall(rest)
                _relay(s, up)
                up.close()
                return
            if self.handler:
                answer = self.handler(req)
                if answer is Close:
                    return
                s.sendall(answer)
                continue
            self._forward(s, req)
            return

    def _forward(self, s, req):
        u = urllib.parse.urlsplit(req.target)
        up = _dial(self, u.hostname or "", u.port or 80)
        if up is None:
            s.sendall(response("502 Bad Gateway"))
            return
        target = (u.path or "/") + ("?" + u.query if u.query else "")
        head, _, body = req.raw.partition(b"\r\n\r\n")
        lines = head.split(b"\r\n")
        out = [("%s %s %s" % (req.method, target, req.version)).encode()]
        out += [l for l in lines[1:]
                if not l.lower().startswith((b"proxy-", b"connection:"))]
        out.append(b"Connection: close")
        up.sendall(b"\r\n".join(out) + b"\r\n\r\n" + body)
        while True:
            data = up.recv(65536)
            if not data:
                break
            s.sendall(data)
        up.close()


class Socks5(Listener):
    """A SOCKS5 server (RFC 1928, CONNECT only) with optional user/password
    authentication (RFC 1929, auth=(user, password)).

    methods: the method lists clients offered. logins: (user, password)
    pairs received. requests: (address type, address, port) per CONNECT,
    the address as text: "127.0.0.1", "::1" or the name. reply: a reply
    code (RFC 1928, 1 to 8) to answer every CONNECT with, connecting
    nowhere."""

    def __init__(self, upstream=None, auth=None, host="127.0.0.1",
                 reply=None):
        self.upstream = upstream
        self.auth = auth
        self.reply = reply
        self.methods = []
        self.logins = []
        self.requests = []
        super().__init__(host)
        self.url = "socks5://%s:%d" % (self.host, self.port)

    def _recv(self, s, n):
        data = b""
        while len(data) < n:
            chunk = s.recv(n - len(data))
            if not chunk:
                raise OSError("short read")
            data += chunk
        return data

    def serve(self, s, conn):
        ver, n = self._recv(s, 2)
        if ver != 5:
            return
        methods = list(self._recv(s, n))
        self.methods.append(methods)
        want = 2 if self.auth else 0
        if want not in methods:
            s.sendall(b"\x05\xff")
            return
        s.sendall(bytes([5, want]))
        if want == 2:
            _, ulen = self._recv(s, 2)
            user = self._recv(s, ulen).decode("latin-1")
            plen = self._recv(s, 1)[0]
            password = self._recv(s, plen).decode("latin-1")
            self.logins.append((user, password))
            ok = (user, password) == tuple(self.auth)
            s.sendall(b"\x01\x00" if ok else b"\x01\x01")
            if not ok:
                return
        ver, cmd, _, atyp = self._recv(s, 4)
        if atyp == 1:
            addr = socket.inet_ntop(socket.AF_INET, self._recv(s, 4))
        elif atyp == 4:
            addr = socket.inet_ntop(socket.AF_INET6, self._recv(s, 16))
        elif atyp == 3:
            addr = self._recv(s, self._recv(s, 1)[0]).decode("latin-1")
        else:
            return
        port = struct.unpack("!H", self._recv(s, 2))[0]
        self.requests.append((atyp, addr, port))
        if self.reply is not None:
            s.sendall(bytes([5, self.reply, 0, 1]) + bytes(6))
            return
        up = _dial(self, addr, port) if cmd == 1 else None
        if up is None:
            # 4: host unreachable; 7: command not supported.
            s.sendall(bytes([5, 4 if cmd == 1 else 7, 0, 1]) + bytes(6))
            return
        s.sendall(b"\x05\x00\x00\x01" + socket.inet_aton("127.0.0.1") +
                  struct.pack("!H", self.port))
        _relay(s, up)
        up.close()
