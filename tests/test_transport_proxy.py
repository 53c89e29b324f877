"""Proxies from the environment and secrets in messages, against real
proxies on loopback. Requests go to the made-up host service.invalid, which
only the proxies answer (themselves or through a loopback upstream)."""

import base64
import unittest

from kit.proxy import HttpProxy, Socks5
from kit.server import Server, free_port, response
from kit.tls import TLS, H2Server, TLSTestCase
from kit.tool import USER_AGENT_HEADER as UA
from kit.tool import call, failed, run
from kit.tool import outcome as kelvane
NAMES = ("service.invalid", "localhost", "127.0.0.1", "::1")


def basic(user, password):
    return b"Basic " + base64.b64encode((user + ":" + password).encode())


def answer(status):
    return lambda req: response(status)


class Proxies(TLSTestCase):
    NAMES = NAMES

    def test_http_url_goes_as_forwarded_request(self):
        with HttpProxy(answer("200 OK")) as p:
            env = dict(self.env, HTTP_PROXY="http://pu:p%%40ss@127.0.0.1:%d"
                       % p.port)
            self.assertEqual(kelvane("http://service.invalid/p", env),
                             (0, ""))
            self.assertEqual(call("exit", "http://service.invalid/p", 0,
                                  body=b"out", env=env), (0, ""))
        auth = b"Proxy-Authorization: " + basic("pu", "p@ss") + b"\r\n"
        host = b"Host: service.invalid\r\n"
        self.assertEqual(
            [q.raw for q in p.requests],
            [b"HEAD http://service.invalid/p HTTP/1.1\r\n" + host + auth +
             UA + b"\r\n",
             b"POST http://service.invalid/p/0 HTTP/1.1\r\n" + host + auth +
             UA + b"Content-Length: 3\r\nAccept-Encoding: gzip\r\n\r\nout"])

    def test_forwarded_request_names_the_host_as_written(self):
        cases = [
            ("http://svc.example:80/job", "svc.example:80", "/job"),
            ("http://svc.example/job", "svc.example", "/job"),
            ("http://SVC.Example:8080/a%20b?q=1", "SVC.Example:8080",
             "/a%20b?q=1"),
            ("http://[2001:db8::1]:80/j", "[2001:db8::1]:80", "/j"),
            ("http://svc.example:80", "svc.example:80", "/"),
        ]
        for purl, host, target in cases:
            with self.subTest(purl), \
                    HttpProxy(answer("200 OK")) as p:
                env = dict(self.env, HTTP_PROXY=p.url)
                self.assertEqual(kelvane(purl, env), (0, ""))
                self.assertEqual(call("exit", purl, 0, body=b"x", env=env),
                                 (0, ""))
                head, post = p.requests
                self.assertEqual(
                    head.raw, ("HEAD http://%s%s HTTP/1.1\r\nHost: %s\r\n"
                               % (host, target, host)).encode() + UA +
                    b"\r\n")
                want = "http://%s%s/0" % (host, target.rstrip("/"))
                self.assertEqual((post.method, post.target, post.version),
                                 ("POST", want, "HTTP/1.1"))

    def test_https_url_goes_through_connect(self):
        with Server(answer("404 Not Here"), tls=self.tls.context()) as origin, \
                HttpProxy(upstream=("127.0.0.1", origin.port),
                          auth=("pu", "pp")) as p:
            env = dict(self.env, HTTPS_PROXY="pu:pp@127.0.0.1:%d" % p.port)
            self.assertEqual(kelvane("https://service.invalid/p", env),
                             failed("http: 404 Not Here"))
        self.assertEqual(p.requests[0].method, "CONNECT")
        self.assertEqual(p.requests[0].target, "service.invalid:443")
        self.assertEqual(p.requests[0].header("Proxy-Authorization"),
                         basic("pu", "pp").decode())
        self.assertEqual(origin.requests[0].raw,
                         b"HEAD /p HTTP/1.1\r\nHost: service.invalid\r\n" + UA +
                         b"\r\n")

    def test_http2_through_a_tunnel(self):
        with H2Server(self.tls, {"/p": {"status": 418}}) as h2, \
                HttpProxy(upstream=("127.0.0.1", h2.port)) as p:
            env = dict(self.env, HTTPS_PROXY=p.url)
            self.assertEqual(kelvane("https://service.invalid/p", env),
                             failed("http: 418 I'm a teapot"))
        self.assertEqual(h2.alpn, [["h2", "http/1.1"]])

    def test_which_variable_serves(self):
        with HttpProxy(answer("200 OK")) as a, \
                HttpProxy(answer("200 OK")) as b, \
                Server(tls=self.tls.context()) as origin, \
                HttpProxy(upstream=("127.0.0.1", origin.port)) as c, \
                HttpProxy(upstream=("127.0.0.1", origin.port)) as d, \
                HttpProxy(answer("200 OK"), host="::1") as e:
            hp = "127.0.0.1:%d"
            cases = [
                ("http", {"HTTP_PROXY": a.url, "http_proxy": b.url}, a),
                ("http", {"HTTP_PROXY": "", "http_proxy": b.url}, b),
                ("http", {"http_proxy": hp % b.port}, b),  # no scheme
                ("http", {"HTTP_PROXY": "[::1]:%d" % e.port}, e),
                ("https", {"HTTPS_PROXY": c.url, "https_proxy": d.url}, c),
                ("https", {"HTTPS_PROXY": "", "https_proxy": d.url}, d),
                ("https", {"HTTPS_PROXY": hp % d.port,
                           "HTTP_PROXY": a.url}, d),
            ]
            for scheme, vars, want in cases:
                with self.subTest(scheme=scheme, vars=vars):
                    counts = [len(x.requests) for x in (a, b, c, d, e)]
                    env = dict(self.env, **vars)
                    self.assertEqual(
                        kelvane(scheme + "://service.invalid/p", env), (0, ""))
                    grew = [x for x, n in zip((a, b, c, d, e), counts)
                            if len(x.requests) > n]
                    self.assertEqual(grew, [want])

    def test_https_proxy(self):
        with Server(tls=self.tls.context()) as origin, \
                Server() as plain, \
                HttpProxy(upstream=("127.0.0.1", origin.port),
                          tls=self.tls.context()) as tp, \
                HttpProxy(upstream=("127.0.0.1", plain.port),
                          tls=self.tls.context()) as fp:
            env = dict(self.env, HTTPS_PROXY=tp.url, HTTP_PROXY=fp.url)
            self.assertEqual(kelvane("https://service.invalid/s", env),
                             (0, ""))
            self.assertEqual(kelvane("http://service.invalid/f", env),
                             (0, ""))
            # The proxy's certificate is checked against the same store.
            with TLS(cn="another CA") as other:
                self.assertEqual(
                    kelvane("https://service.invalid/s",
                            dict(env, **other.env())),
                    failed('Head "https://service.invalid/s": proxy %s: tls: '
                           "certificate signed by an unknown authority"
                           % tp.url))
        self.assertEqual([q.target for q in tp.requests],
                         ["service.invalid:443"])
        self.assertEqual(origin.requests[0].target, "/s")
        self.assertEqual(fp.requests[0].target, "http://service.invalid/f")
        self.assertEqual(plain.requests[0].target, "/f")

    def test_socks5(self):
        with Server(tls=self.tls.context()) as origin, Server() as plain:
            with Socks5(upstream=("127.0.0.1", origin.port),
                        auth=("su", "s:p")) as s:
                env = dict(self.env, HTTPS_PROXY="socks5h://su:s%%3Ap@%s:%d"
                           % ("127.0.0.1", s.port))
                self.assertEqual(kelvane("https://service.invalid/h", env),
                                 (0, ""))
            # The name reaches the proxy, user and password as given; no
            # other authentication method is offered.
            self.assertEqual(s.requests, [(3, "service.invalid", 443)])
            self.assertEqual(s.methods, [[0, 2]])
            self.assertEqual(s.logins, [("su", "s:p")])

            # socks5 resolves locally and sends the address. 192.0.2.10 is a
            # documentation address: only the proxy on loopback is dialled,
            # and it hands the tunnel to the loopback upstream.
            with Socks5(upstream=("127.0.0.1", plain.port)) as s:
                env = dict(self.env, HTTP_PROXY=s.url.replace("socks5h",
                                                              "socks5"))
                self.assertEqual(kelvane("http://192.0.2.10:8080/a", env),
                                 (0, ""))
            self.assertEqual(s.requests, [(1, "192.0.2.10", 8080)])
            self.assertEqual(s.methods, [[0]])
            self.assertEqual(plain.requests[0].raw,
                             b"HEAD /a HTTP/1.1\r\nHost: 192.0.2.10:8080\r\n" +
                             UA + b"\r\n")

    def test_cgi_refuses_http_proxy_only(self):
        for var in ("HTTP_PROXY", "http_proxy"):
            with self.subTest(var), Server(tls=self.tls.context()) as origin, \
                    HttpProxy(upstream=("127.0.0.1", origin.port)) as p:
                env = dict(self.env, REQUEST_METHOD="GET", HTTPS_PROXY=p.url)
                env[var] = p.url
                self.assertEqual(
                    kelvane("http://service.invalid/p", env),
                    failed('Head "http://service.invalid/p": proxy: %s '
                           "is not used in a CGI environment" % var))
                self.assertEqual(p.requests, [])
                self.assertEqual(kelvane("https://service.invalid/p", env),
                                 (0, ""))
                self.assertEqual([q.method for q in p.requests], ["CONNECT"])

    def test_loopback_is_never_proxied_and_libcurl_reads_no_variable(self):
        with Server() as v4, Server(host="::1") as v6, \
                HttpProxy(answer("500 Proxied")) as p:
            # libcurl on its own would use ALL_PROXY for all of these.
            env = {"HTTP_PROXY": p.url, "ALL_PROXY": p.url,
                   "all_proxy": p.url}
            for url in ["http://127.0.0.1:%d/a" % v4.port,
                        "http://LocalHost:%d/b" % v4.port,
                        "http://[::1]:%d/c" % v6.port]:
                with self.subTest(url):
                    self.assertEqual(kelvane(url, env), (0, ""))
            self.assertEqual(p.requests, [])


class Secrets(TLSTestCase):
    """A password in the ping URL or the proxy URL never shows."""

    NAMES = NAMES

    def test_failure_messages(self):
        free = free_port()
        with TLS(cn="another CA") as other, \
                Server(tls=self.tls.context()) as origin, \
                HttpProxy(upstream=("127.0.0.1", origin.port),
                          auth=("pu", "right")) as auth, \
                HttpProxy(upstream=("127.0.0.1", origin.port),
                          tls=other.context()) as badtls, \
                Socks5(upstream=("127.0.0.1", origin.port),
                       auth=("su", "right")) as socks:
            purl = "https://us:pw-secret@service.invalid/p"
            shown = 'Head "https://us:***@service.invalid/p": '
            cases = [
                ("http://pu:px-secret@127.0.0.1:%d" % free,
                 "proxy http://127.0.0.1:%d: connect: connection refused"
                 % free),
                ("http://pu:px-secret@127.0.0.1:%d" % auth.port,
                 "proxy http://127.0.0.1:%d: authentication failed"
                 % auth.port),
                ("https://pu:px-secret@127.0.0.1:%d" % badtls.port,
                 "proxy https://127.0.0.1:%d: tls: certificate signed by "
                 "an unknown authority" % badtls.port),
                ("socks5h://su:px-secret@127.0.0.1:%d" % socks.port,
                 "proxy socks5h://127.0.0.1:%d: user or password refused"
                 % socks.port),
            ]
            for proxy, reason in cases:
                with self.subTest(proxy):
                    env = dict(self.tls.env(), HTTPS_PROXY=proxy)
                    self.assertEqual(kelvane(purl, env),
                                     failed(shown + reason))

    def test_warning_lines_of_a_wrapped_run(self):
        free = free_port()
        r = run(["true"], url="http://us:pw-secret@service.invalid/p",
                env={"HTTP_PROXY": "http://pu:px-secret@127.0.0.1:%d"
                     % free})
        reason = ("proxy http://127.0.0.1:%d: connect: connection refused"
                  % free)
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stderr.decode().splitlines(), [
            'kelvane: warning: ping: %s "http://us:***@service.invalid/p/%s": '
            "%s" % (method, path, reason)
            for method, path in [("Head", "start"), ("Head", "0")]])

    def test_referer_and_status_failure(self):
        with Server(lambda req: response(
                "302 Found", ["Location: /next"]) if req.target == "/p"
                else response("404 Not Found")) as srv:
            url = "http://us:pw-secret@127.0.0.1:%d/p" % srv.port
            self.assertEqual(kelvane(url, {"HTTP_PROXY": "http://pu:px-secret@"
                                           "127.0.0.1:1"}),
                             failed("http: 404 Not Found"))
        self.assertEqual(srv.requests[1].header("Referer"),
                         "http://127.0.0.1:%d/p" % srv.port)
        self.assertNotIn(b"secret", srv.requests[1].raw)


if __name__ == "__main__":
    unittest.main()
