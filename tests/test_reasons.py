"""Every failure of the connection layer in the tool's own words, against
real servers and proxies on loopback: name resolution, connecting, a
connection cut short, TLS, proxies and HTTP/2. The words are the same in
every build (scripts/test-static runs this against the static
executable) and on every libcurl, and none is a library's.

The module runs in a network namespace of its own (the DNS kit's), where
made-up names are asked of a DNS server of the test's own and an address
off loopback has no route."""

import contextlib
import re
import unittest

from kit import dns as dnskit
from kit.proxy import HttpProxy, Socks5
from kit.server import (Blackhole, Close, Listener, Reset, Server, free_port,
                        read_request)
from kit.tls import TLS, H2Server, Stall
from kit.tool import outcome

DNS = "10.0.0.53"
LIMIT = "1500"  # ms, for the rows that wait for the report's limit

# What no message may hold: a library's name, its sentences, its codes.
LIBRARY = re.compile(r"OpenSSL|openSSL|SSL routines|curl|URL using bad|"
                     r"error:0A[0-9A-Fa-f]*")

files = None


def setUpModule():
    global files
    dnskit.enter()
    dnskit.add_address(DNS)
    files = dnskit.SystemFiles(resolv="nameserver %s\n" % DNS)


class HalfAnswer(Listener):
    """Answers the first line and part of a header, then closes."""

    def serve(self, s, n):
        read_request(s, b"")
        s.sendall(b"HTTP/1.1 200 OK\r\nContent-Le")


class HttpOnly(Listener):
    """Meets whatever comes, a TLS handshake too, as a plain HTTP server
    would: with 400 Bad Request."""

    def serve(self, s, n):
        s.recv(65536)
        s.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")


class NotHttp2(Listener):
    """Agrees on HTTP/2 in the handshake (given such a context), then
    answers in HTTP/1.1 and holds the connection open."""

    def serve(self, s, n):
        s.recv(65536)
        s.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")
        self._stopped.wait()


class Reasons(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tls = TLS()
        cls.other = TLS(cn="another CA")
        cls.named = TLS(names=("localhost",))

    @classmethod
    def tearDownClass(cls):
        for t in (cls.tls, cls.other, cls.named):
            t.close()

    def rows(self, stack):
        """(situation, URL, environment, reason) for every situation, with
        the servers it needs started on stack."""
        tls, env = self.tls, self.tls.env()
        up = stack.enter_context

        def server(handler=None, **kw):
            return up(Server(handler, **kw))

        def secure(**kw):
            return up(Server(tls=tls.context(**kw)))

        up(dnskit.DnsServer(DNS, {}))  # every name unknown
        closed = free_port()
        black = up(Blackhole())
        half = up(HalfAnswer())
        plain = up(HttpOnly())
        noh2 = up(NotHttp2(tls=tls.context(alpn=["h2"])))
        origin = secure()
        h2 = up(H2Server(tls, {"/reset": {"reset": 2},
                               "/goaway": {"goaway": 2}}))
        stall = up(Stall())
        v11 = secure(versions=("TLSv1_1", "TLSv1_1"))
        expired = up(Server(tls=tls.context(
            cert=tls.dated("20200101000000Z", "20200102000000Z"))))
        early = up(Server(tls=tls.context(
            cert=tls.dated("20990101000000Z", "20990102000000Z"))))
        cert, key = tls.self_signed()
        selfsigned = up(Server(tls=tls.context(cert=cert, key=key)))
        named = up(Server(tls=self.named.context()))
        p = up(HttpProxy())
        pauth = up(HttpProxy(upstream=("127.0.0.1", origin.port),
                             auth=("pu", "right")))
        ptls = up(HttpProxy(upstream=("127.0.0.1", origin.port),
                            tls=self.other.context()))
        socks = up(Socks5(upstream=("127.0.0.1", origin.port),
                          auth=("su", "right")))
        replies = {n: up(Socks5(reply=n)) for n in range(1, 9)}

        def via(proxy, user=""):
            # socks5h: the proxy resolves the made-up name.
            scheme, host = proxy.url.replace("socks5", "socks5h").split("://")
            return dict(env, HTTPS_PROXY="%s://%s%s" % (scheme, user, host))

        svc = "https://service.invalid/p"
        rows = [
            # Names and connections.
            ("no such host", "http://nx.test/p", {},
             "lookup nx.test: no such host"),
            ("the proxy's name", "http://nx.test/p",
             {"HTTP_PROXY": "http://proxy.test:3128"},
             "proxy http://proxy.test:3128: lookup proxy.test: no such "
             "host"),
            ("refused", "http://127.0.0.1:%d/p" % closed, {},
             "connect to 127.0.0.1:%d: connection refused" % closed),
            ("no route", "http://10.99.0.1/p", {},
             "connect to 10.99.0.1: network is unreachable"),
            ("no answer to connect", "http://127.0.0.1:%d/p" % black.port,
             {"KELVANE_PING_TIMEOUT_MS": LIMIT},
             "connect to 127.0.0.1:%d: connection timed out (client time "
             "limit exceeded while awaiting headers)" % black.port),
            ("a port out of range", "http://127.0.0.1:80800/x", {},
             "connect to 127.0.0.1:80800: invalid port"),
            ("port 0", "http://127.0.0.1:0/x", {},
             "connect to 127.0.0.1:0: invalid port"),
            ("reset", server(lambda r: Reset).url + "/p", {},
             "read: connection reset by peer"),
            ("closed before the answer", server(lambda r: Close).url + "/p",
             {}, "connection closed by server before response"),
            ("closed in the header", "http://127.0.0.1:%d/p" % half.port,
             {}, "connection closed by server during response header"),
            # TLS.
            ("not TLS", "https://127.0.0.1:%d/p" % plain.port, env,
             "tls: server does not speak TLS"),
            ("no version in common", v11.url + "/p", env,
             "tls: no protocol version in common (TLS 1.2 and 1.3 "
             "offered)"),
            ("an unknown authority", origin.url + "/p", self.other.env(),
             "tls: certificate signed by an unknown authority"),
            ("expired", expired.url + "/p", env, "tls: certificate expired"),
            ("not yet valid", early.url + "/p", env,
             "tls: certificate not yet valid"),
            ("self-signed", selfsigned.url + "/p", env,
             "tls: certificate is self-signed"),
            ("another name", named.url + "/p", self.named.env(),
             "tls: certificate is valid for localhost, not 127.0.0.1"),
            ("a handshake that never ends", stall.url + "/p",
             dict(env, KELVANE_PING_TIMEOUT_MS=LIMIT),
             "tls: handshake timeout (client time limit exceeded while "
             "awaiting headers)"),
            # Proxies.
            ("proxy refused", svc,
             dict(env, HTTPS_PROXY="http://127.0.0.1:%d" % closed),
             "proxy http://127.0.0.1:%d: connect: connection refused"
             % closed),
            ("CONNECT refused", svc, via(p),
             "proxy %s: CONNECT refused: 502 Bad Gateway" % p.url),
            ("proxy login wanted", svc, via(pauth),
             "proxy %s: authentication required" % pauth.url),
            ("proxy login refused", svc, via(pauth, "pu:wrong@"),
             "proxy %s: authentication failed" % pauth.url),
            ("the proxy's certificate", svc, via(ptls),
             "proxy %s: tls: certificate signed by an unknown authority"
             % ptls.url),
            ("SOCKS5 login refused", svc, via(socks, "su:wrong@"),
             "proxy socks5h://127.0.0.1:%d: user or password refused"
             % socks.port),
            ("SOCKS5 login wanted", svc, via(socks),
             "proxy socks5h://127.0.0.1:%d: the proxy requires a user and "
             "password" % socks.port),
        ]
        socks_words = {
            1: "connect to service.invalid: general failure",
            2: "connect to service.invalid: not allowed by the proxy's rules",
            3: "connect to service.invalid: network is unreachable",
            4: "connect to service.invalid: no route to host",
            5: "connect to service.invalid: connection refused",
            6: "connect to service.invalid: TTL expired",
            7: "the proxy does not connect on request",
            8: "the proxy takes no address of this type",
        }
        for n, words in socks_words.items():
            s = replies[n]
            rows.append(("SOCKS5 reply %d" % n, svc,
                         dict(env, HTTPS_PROXY=s.url.replace("socks5",
                                                             "socks5h")),
                         "proxy %s: %s" % (s.url.replace("socks5", "socks5h"),
                                           words)))
        rows += [
            # HTTP/2.
            ("an HTTP/2 stream reset", h2.url + "/reset", env,
             "http2: stream closed by server with an error"),
            ("an HTTP/2 connection ended before the answer",
             h2.url + "/goaway", env,
             "http2: connection ended before response"),
            ("HTTP/2 agreed on, and not spoken",
             "https://127.0.0.1:%d/p" % noh2.port, env,
             "http2: connection ended before response"),
        ]
        return rows

    def test_every_situation_in_the_tools_words(self):
        with contextlib.ExitStack() as stack:
            for name, url, env, reason in self.rows(stack):
                with self.subTest(name):
                    code, msg = outcome(url, env)
                    self.assertEqual(
                        (code, msg),
                        (1, 'error: ping: Head "%s": %s\n' % (url, reason)))
                    self.assertIsNone(LIBRARY.search(msg), msg)


if __name__ == "__main__":
    unittest.main()
