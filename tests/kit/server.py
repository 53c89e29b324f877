"""Recording HTTP/1.1 servers on loopback.

A Listener accepts connections (in TLS when given a context) and hands each
to serve(); the Server records the exact bytes of every request and the
connection it came on, and answers with scripted raw bytes. free_port()
gives a port where no one answers, a Blackhole one whose connections never
complete.
"""

import socket
import struct
import threading
import time

OK = b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"


def response(status, headers=(), body=b""):
    """Raw bytes of a response with the given status line tail ("404 Not
    Found"), extra headers and body (Content-Length added unless given)."""
    lines = ["HTTP/1.1 " + status]
    names = [h.split(":")[0].lower() for h in headers]
    lines += list(headers)
    if "content-length" not in names and "transfer-encoding" not in names:
        lines.append("Content-Length: %d" % len(body))
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body


class Silent:
    """Answer nothing and keep the connection open until the server stops."""


class Close:
    """Close the connection without an answer."""


class Reset:
    """Reset the connection (RST) without an answer."""


class Request:
    def __init__(self, raw, conn):
        self.raw = raw  # every byte of the request, body included
        self.conn = conn  # number of the connection it came on, from 1
        head, _, self.body = raw.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        self.method, self.target, self.version = lines[0].split(" ", 2)
        self.headers = [tuple(l.split(": ", 1)) for l in lines[1:]]

    def header(self, name):
        for k, v in self.headers:
            if k.lower() == name.lower():
                return v
        return None

    def __repr__(self):
        return "Request(%r)" % self.raw


def read_request(s, buf):
    """One request head and its Content-Length body from s, after what buf
    already holds; returns (raw bytes, what follows) or (None, b"") at the
    end of the stream."""
    while b"\r\n\r\n" not in buf:
        data = s.recv(65536)
        if not data:
            return None, b""
        buf += data
    head, _, rest = buf.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        k, _, v = line.partition(b":")
        if k.strip().lower() == b"content-length":
            length = int(v.strip())
    while len(rest) < length:
        data = s.recv(65536)
        if not data:
            break
        rest += data
    return head + b"\r\n\r\n" + rest[:length], rest[length:]


class Closable:
    """Closed by close() when the with block that holds it ends."""

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Listener(Closable):
    """Accepts TCP connections on loopback, one thread per connection, each
    wrapped in TLS when tls (a server SSLContext) is given and handed to
    serve(sock, n), n counting connections from 1. close(), or leaving the
    with block, stops it and drops every connection."""

    def __init__(self, host="127.0.0.1", tls=None, port=0):
        self.tls = tls
        self.connections = 0
        self._lock = threading.Lock()
        self._socks = []
        self._stopped = threading.Event()
        family = socket.AF_INET6 if ":" in host else socket.AF_INET
        self._ls = socket.socket(family, socket.SOCK_STREAM)
        self._ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._ls.bind((host, port))
        self._ls.listen(64)
        self.port = self._ls.getsockname()[1]
        self.host = "[%s]" % host if ":" in host else host
        threading.Thread(target=self._accept, daemon=True).start()

    def serve(self, s, n):
        """Holds the connection open, answering nothing."""
        self._stopped.wait()

    def track(self, s):
        """Has close() drop s too (an upstream connection, say)."""
        with self._lock:
            self._socks.append(s)
        return s

    def close(self):
        self._stopped.set()
        with self._lock:
            socks = [self._ls] + self._socks
        for s in socks:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()

    def _accept(self):
        while not self._stopped.is_set():
            try:
                s, _ = self._ls.accept()
            except OSError:
                return
            with self._lock:
                self.connections += 1
                n = self.connections
                self._socks.append(s)
            threading.Thread(target=self._run, args=(s, n),
                             daemon=True).start()

    def _run(self, s, n):
        try:
            if self.tls:
                s = self.track(self.tls.wrap_socket(s, server_side=True))
            self.serve(s, n)
        except (OSError, ValueError):
            pass
        finally:
            try:
                s.close()
            except OSError:
                pass


class HttpListener(Listener):
    """A Listener for HTTP/1.1 clients (in TLS when tls is given) at url,
    which records every request it reads, in order, in requests."""

    def __init__(self, host="127.0.0.1", tls=None, port=0):
        self.requests = []
        super().__init__(host, tls, port)
        self.url = "%s://%s:%d" % ("https" if tls else "http", self.host,
                                   self.port)

    def receive(self, s, n):
        """Yields each request that comes on connection n (socket s), once
        recorded, with the bytes read beyond it, until the client ends."""
        buf = b""
        while True:
            raw, buf = read_request(s, buf)
            if raw is None:
                return
            req = Request(raw, n)
            with self._lock:
                self.requests.append(req)
            yield req, buf


class Server(HttpListener):
    """A scripted HTTP/1.1 server on loopback. handler(req) returns the raw
    answer (bytes), Silent, Close or Reset; the default answers 200 with no
    body. The connection stays open after an answer unless the handler asks
    to close it by returning (bytes, Close)."""

    def __init__(self, handler=None, host="127.0.0.1", tls=None, port=0):
        self.handler = handler or (lambda req: OK)
        super().__init__(host, tls, port)

    def serve(self, s, n):
        for req, _ in self.receive(s, n):
            answer = self.handler(req)
            close = False
            if isinstance(answer, tuple):
                answer, close = answer[0], answer[1] is Close
            if answer is Silent:
                self._stopped.wait()
                return
            if answer is Close:
                return
            if answer is Reset:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                             struct.pack("ii", 1, 0))
                return
            s.sendall(answer)
            if close:
                return


class Blackhole(Closable):
    """A port whose connection attempts are never answered: the listener's
    queue is kept full, so further SYNs are dropped. On loopback and a port
    of its own unless told otherwise."""

    def __init__(self, host="127.0.0.1", port=0):
        family = socket.AF_INET6 if ":" in host else socket.AF_INET
        self._ls = socket.socket(family)
        self._ls.bind((host, port))
        self._ls.listen(0)
        self.port = self._ls.getsockname()[1]
        self._held = []
        for _ in range(4):
            c = socket.socket(family)
            c.setblocking(False)
            c.connect_ex((host, self.port))
            self._held.append(c)
        time.sleep(0.1)

    def close(self):
        for s in self._held + [self._ls]:
            s.close()


def free_port():
    """A loopback port with nothing listening on it."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port
