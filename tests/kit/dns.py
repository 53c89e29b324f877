"""Test kit for name resolution: a scripted DNS server, and a network and
mount namespace of the test's own in which it answers on port 53 and the
test's /etc/hosts, /etc/resolv.conf and /etc/nsswitch.conf stand in for the
machine's. Standard library only; needs root.

    dnskit.enter()                    # once, before any thread starts
    dnskit.add_address("10.0.0.53")
    files = dnskit.SystemFiles(resolv="nameserver 10.0.0.53\\n")
    with dnskit.DnsServer("10.0.0.53", {"svc.test": [("A", "10.0.0.1")]}):
        ...
"""

import ctypes
import os
import socket
import struct
import subprocess
import tempfile
import threading
import time

from . import tool

CLONE_NEWNS = 0x00020000
CLONE_NEWUTS = 0x04000000
CLONE_NEWNET = 0x40000000

TYPES = {"A": 1, "CNAME": 5, "AAAA": 28}
TYPE_NAMES = {v: k for k, v in TYPES.items()}
NOERROR, FORMERR, SERVFAIL, NXDOMAIN, NOTIMP, REFUSED = 0, 1, 2, 3, 4, 5


def enter(hostname="dnskit"):
    """Moves this process, for the rest of its life, into a network
    namespace holding only a loopback interface, a mount namespace whose
    mounts stay private, and a host name of its own (whose domain would
    be the default search list). Call it while the process has one
    thread."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNS | CLONE_NEWUTS | CLONE_NEWNET) != 0:
        err = ctypes.get_errno()
        raise OSError(err, "unshare: " + os.strerror(err))
    subprocess.run(["mount", "--make-rprivate", "/"], check=True)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    socket.sethostname(hostname)


def add_address(addr):
    """Puts addr on the loopback interface, so that it answers locally; an
    IPv6 link-local address written with its zone ("fe80::53%lo") goes on
    the interface the zone names."""
    if ":" in addr:
        addr, _, dev = addr.partition("%")
        cmd = ["ip", "-6", "addr", "add", addr + "/128", "dev", dev or "lo",
               "nodad"]
    else:
        cmd = ["ip", "addr", "add", addr + "/32", "dev", "lo"]
    r = subprocess.run(cmd, capture_output=True, text=True)
    if r.returncode != 0 and "exists" not in r.stderr:
        raise OSError(r.stderr.strip())


class SystemFiles:
    """The three files of name resolution, bind-mounted over the system's
    paths inside the namespace. set() rewrites them in place (the same
    inode), as an editor saving over a file would, so the mounts see it."""

    PATHS = {"hosts": "/etc/hosts", "resolv": "/etc/resolv.conf",
             "nsswitch": "/etc/nsswitch.conf"}

    def __init__(self, hosts="", resolv="", nsswitch="hosts: files dns\n"):
        self.dir = tempfile.mkdtemp(prefix="dnskit")
        for name, path in self.PATHS.items():
            mine = os.path.join(self.dir, name)
            open(mine, "w").close()
            subprocess.run(["mount", "--bind", mine, path], check=True)
        self.set(hosts=hosts, resolv=resolv, nsswitch=nsswitch)

    def set(self, **texts):
        for name, text in texts.items():
            with open(os.path.join(self.dir, name), "w") as f:
                f.write(text)


def encode_name(name):
    out = b""
    for label in name.rstrip(".").split("."):
        if label:
            out += bytes([len(label)]) + label.encode()
    return out + b"\0"


def parse_query(data):
    """(id, flags, name, type, end of question) of a query."""
    qid, flags = struct.unpack("!HH", data[:4])
    labels, i = [], 12
    while data[i]:
        n = data[i]
        labels.append(data[i + 1:i + 1 + n].decode("ascii", "replace"))
        i += 1 + n
    qtype, _ = struct.unpack("!HH", data[i + 1:i + 5])
    return qid, flags, ".".join(labels), qtype, i + 5


class DnsServer:
    """A DNS server on host:port over UDP and TCP (host may be a link-local
    IPv6 address with its zone, "fe80::53%lo"), answering from records,
    {name: [(type, value), ...]} with types "A", "AAAA" and "CNAME". A name
    without records is answered NXDOMAIN; one without records of the type
    asked gets an empty answer. modes, {name: mode}, change that for a name
    ("*" for every name), a mode being one of:
      "silent"    no answer at all
      "truncate"  over UDP an empty answer with the TC bit; over TCP the
                  full answer
      "servfail", "refused", "nxdomain"   that response code
      ("slow", s) the answer after s seconds
    queries lists (transport, name, type) of every query, as received,
    and times the moment each arrived (time.monotonic())."""

    def __init__(self, host, records=None, modes=None, port=53):
        self.records = {k.lower(): v for k, v in (records or {}).items()}
        self.modes = dict(modes or {})
        self.queries = []
        self.times = []
        self._lock = threading.Lock()
        self._send = threading.Lock()
        self._stopped = threading.Event()
        family = socket.AF_INET6 if ":" in host else socket.AF_INET
        # The zone of a link-local address becomes its scope id.
        where = socket.getaddrinfo(host, port, family)[0][4]
        self._udp = socket.socket(family, socket.SOCK_DGRAM)
        self._udp.bind(where)
        self._tcp = socket.socket(family, socket.SOCK_STREAM)
        self._tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._tcp.bind(where)
        self._tcp.listen(16)
        self._conns = []
        self._threads = [threading.Thread(target=t, daemon=True)
                         for t in (self._serve_udp, self._serve_tcp)]
        for t in self._threads:
            t.start()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        """Stops the server; its port is free again when this returns."""
        self._stopped.set()
        for s in [self._udp, self._tcp] + self._conns:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()
        # A thread still inside recvfrom or accept keeps the socket bound.
        for t in self._threads:
            t.join(5)

    def asked(self):
        """(transport, name, type) of the queries so far."""
        with self._lock:
            return list(self.queries)

    def answer(self, data, transport, at):
        """The response to query data, which arrived at time at, or None
        for silence (also for what does not read as a query)."""
        try:
            qid, flags, name, qtype, end = parse_query(data)
        except (IndexError, struct.error):
            return None
        with self._lock:
            self.queries.append((transport, name,
                                 TYPE_NAMES.get(qtype, str(qtype))))
            self.times.append(at)
        key = name.lower()
        mode = self.modes.get(key, self.modes.get("*", "answer"))
        if mode == "silent":
            return None
        if isinstance(mode, tuple) and mode[0] == "slow":
            if self._stopped.wait(mode[1]):
                return None
        rcode, tc, answers = NOERROR, 0, []
        if mode == "servfail":
            rcode = SERVFAIL
        elif mode == "refused":
            rcode = REFUSED
        elif mode == "nxdomain" or key not in self.records:
            rcode = NXDOMAIN
        elif mode == "truncate" and transport == "udp":
            tc = 1
        else:
            answers = self._records(key, qtype)
        head = struct.pack("!HHHHHH", qid,
                           0x8000 | (flags & 0x7900) | 0x0400 | 0x0080 |
                           tc << 9 | rcode, 1, len(answers), 0, 0)
        return head + data[12:end] + b"".join(answers)

    def _records(self, name, qtype, depth=0):
        out = []
        for rtype, value in self.records.get(name, []):
            if rtype == "CNAME" and depth < 8:
                target = encode_name(value)
                out.append(encode_name(name) + struct.pack(
                    "!HHIH", TYPES["CNAME"], 1, 60, len(target)) + target)
                out += self._records(value.lower(), qtype, depth + 1)
            elif TYPES[rtype] == qtype:
                family = socket.AF_INET if rtype == "A" else socket.AF_INET6
                rdata = socket.inet_pton(family, value)
                out.append(encode_name(name) + struct.pack(
                    "!HHIH", qtype, 1, 60, len(rdata)) + rdata)
        return out

    def _serve_udp(self):
        while not self._stopped.is_set():
            try:
                data, peer = self._udp.recvfrom(65535)
            except OSError:
                return
            if self._stopped.is_set():
                return
            threading.Thread(target=self._reply_udp,
                             args=(data, peer, time.monotonic()),
                             daemon=True).start()

    def _reply_udp(self, data, peer, at):
        reply = self.answer(data, "udp", at)
        if reply is not None:
            try:
                self._udp.sendto(reply, peer)
            except OSError:
                pass

    def _serve_tcp(self):
        while not self._stopped.is_set():
            try:
                s, _ = self._tcp.accept()
            except OSError:
                return
            with self._lock:
                self._conns.append(s)
            threading.Thread(target=self._reply_tcp, args=(s,),
                             daemon=True).start()

    def _reply_tcp(self, s):
        """Reads the queries of one connection; each is answered by a
        thread of its own, so a slow one holds up no other."""
        buf = b""
        try:
            while True:
                while len(buf) < 2 or len(buf) < 2 + struct.unpack(
                        "!H", buf[:2])[0]:
                    data = s.recv(65535)
                    if not data:
                        return
                    buf += data
                n = struct.unpack("!H", buf[:2])[0]
                query, buf = buf[2:2 + n], buf[2 + n:]
                threading.Thread(target=self._answer_tcp,
                                 args=(s, query, time.monotonic()),
                                 daemon=True).start()
        except OSError:
            pass

    def _answer_tcp(self, s, query, at):
        reply = self.answer(query, "tcp", at)
        if reply is None:
            return
        try:
            with self._send:
                s.sendall(struct.pack("!H", len(reply)) + reply)
        except OSError:
            pass


def elapsed(f, *args, **kw):
    """(f's result, seconds it took)."""
    t0 = time.monotonic()
    r = f(*args, **kw)
    return r, time.monotonic() - t0


def ping(url, env=None):
    """A single ping of kelvane: (exit status, standard error, seconds it
    took)."""
    (code, err), took = elapsed(tool.outcome, url, env)
    return code, err, took


def startup():
    """Seconds a ping takes that fails at once, with no lookup: what
    starting the tool costs here, more under a sanitizer or on a busy
    machine. Time bounds are added to it."""
    return min(ping("http://127.0.0.1:1/p")[2] for _ in range(3))
