"""The transport's TLS: the trust store, versions, ALPN and HTTP/2, the host
name check and the handshake limit, against real TLS servers on loopback."""

import os
import shutil
import tempfile
import threading
import time
import unittest

from kit.server import OK, Server, response
from kit.tls import TLS, H2Server, Stall, TLSTestCase
from kit.tool import USER_AGENT, call, failed
from kit.tool import outcome as kelvane


class Fifo:
    """A named pipe that hands data to every reader and counts the opens.
    A process that opens it with nobody writing would hang: a run that
    finishes has not opened it, or opened it as often as counted."""

    def __init__(self, dir, data):
        self.path = os.path.join(dir, "fifo.pem")
        os.mkfifo(self.path)
        self.opens = 0
        self._data = data
        self._done = False
        threading.Thread(target=self._feed, daemon=True).start()

    def _feed(self):
        while True:
            with open(self.path, "wb") as f:  # waits for a reader
                if self._done:
                    return
                self.opens += 1
                f.write(self._data)
            # An open at once would join the reader that is just seeing the
            # end; a later reader waits for us and is counted all the same.
            time.sleep(0.5)

    def close(self):
        self._done = True
        # Lets the writer's pending open return.
        fd = os.open(self.path, os.O_RDONLY | os.O_NONBLOCK)
        time.sleep(0.6)
        os.close(fd)


class TrustStore(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tls = TLS()
        cls.other = TLS(cn="another CA")
        cls.dir = tempfile.mkdtemp(prefix="trust.")
        cls.cadir = os.path.join(cls.dir, "cadir")
        cls.empty = os.path.join(cls.dir, "empty")
        os.mkdir(cls.cadir)
        os.mkdir(cls.empty)
        shutil.copy(cls.tls.ca_file, os.path.join(cls.cadir, "our-ca.pem"))
        with open(os.path.join(cls.cadir, "README"), "w") as f:
            f.write("not a certificate\n")

    @classmethod
    def tearDownClass(cls):
        cls.tls.close()
        cls.other.close()
        shutil.rmtree(cls.dir)

    def test_sources(self):
        missing = os.path.join(self.dir, "missing.pem")
        ok = (0, "")
        bad = "tls: certificate problem: unable to get local issuer certificate"
        cases = [
            ("the file named by SSL_CERT_FILE",
             {"SSL_CERT_FILE": self.tls.ca_file, "SSL_CERT_DIR": self.empty},
             ok),
            ("a PEM file in an SSL_CERT_DIR directory",
             {"SSL_CERT_FILE": missing,
              "SSL_CERT_DIR": missing + ":" + self.cadir}, ok),
            ("an empty SSL_CERT_FILE counts as not given",
             {"SSL_CERT_FILE": "", "SSL_CERT_DIR": self.cadir}, ok),
            ("an empty SSL_CERT_DIR counts as not given",
             {"SSL_CERT_FILE": self.tls.ca_file, "SSL_CERT_DIR": ""}, ok),
            ("another CA only",
             {"SSL_CERT_FILE": self.other.ca_file, "SSL_CERT_DIR": self.empty},
             "bad"),
            ("no certificate at all",
             {"SSL_CERT_FILE": missing, "SSL_CERT_DIR": self.empty}, "bad"),
        ]
        with Server(tls=self.tls.context()) as srv:
            for name, env, want in cases:
                with self.subTest(name):
                    url = srv.url + "/p"
                    if want == "bad":
                        want = failed('Head "%s": %s' % (url, bad))
                    self.assertEqual(kelvane(url, env), want)

    def test_http_only_run_never_reads_the_store(self):
        fifo = os.path.join(self.dir, "http-only.pem")
        os.mkfifo(fifo)
        with Server() as srv:
            # Opening the pipe with no writer would hang the run.
            self.assertEqual(
                kelvane(srv.url, {"SSL_CERT_FILE": fifo,
                                  "SSL_CERT_DIR": self.empty}, timeout=20),
                (0, ""))

    def test_store_is_read_once_for_every_connection(self):
        with open(self.tls.ca_file, "rb") as f:
            fifo = Fifo(self.dir, f.read())
        env = {"SSL_CERT_FILE": fifo.path, "SSL_CERT_DIR": self.empty}
        try:
            with Server(tls=self.tls.context()) as b, Server(
                    lambda req: response("307 Temporary Redirect",
                                         ["Location: %s/b" % b.url]),
                    tls=self.tls.context()) as a:
                self.assertEqual(call("exit", a.url, 0, body=b"out", env=env),
                                 (0, ""))
                self.assertEqual([q.target for q in a.requests + b.requests],
                                 ["/0", "/b"])
        finally:
            fifo.close()
        self.assertEqual(fifo.opens, 1)


class Tls(TLSTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # A home whose .curlrc asks the curl tool to skip the check.
        cls.home = tempfile.mkdtemp(prefix="home.")
        with open(os.path.join(cls.home, ".curlrc"), "w") as f:
            f.write("insecure\n")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.home)
        super().tearDownClass()

    def test_versions(self):
        cases = [(("TLSv1_1", "TLSv1_1"), "protocol version"),
                 (("TLSv1_2", "TLSv1_2"), None),
                 (("TLSv1_3", "TLSv1_3"), None)]
        for versions, want in cases:
            with self.subTest(versions[0]), Server(
                    tls=self.tls.context(versions=versions)) as srv:
                code, msg = kelvane(srv.url, self.env)
                if want is None:
                    self.assertEqual((code, msg), (0, ""))
                else:
                    self.assertEqual(code, 1)
                    self.assertIn('": tls: ', msg)
                    self.assertIn(want, msg)

    def test_host_name_is_verified(self):
        with TLS(names=("localhost",)) as tls, Server(
                tls=tls.context()) as srv:
            env = tls.env()
            self.assertEqual(
                kelvane("https://localhost:%d/p" % srv.port, env), (0, ""))
            url = "https://127.0.0.1:%d/p" % srv.port
            self.assertEqual(kelvane(url, env), failed(
                'Head "%s": tls: certificate is valid for localhost, not '
                "127.0.0.1" % url))

    def test_no_variable_turns_verification_off(self):
        # Variables other clients and libraries read to skip or loosen the
        # check, some pointing at the CA that would make it pass.
        loose = {"CURL_CA_BUNDLE": self.tls.ca_file,
                 "REQUESTS_CA_BUNDLE": self.tls.ca_file,
                 "CURL_HOME": self.home, "HOME": self.home,
                 "CURL_SSL_NO_VERIFY": "1", "SSL_NO_VERIFY": "1",
                 "GIT_SSL_NO_VERIFY": "1", "PYTHONHTTPSVERIFY": "0",
                 "NODE_TLS_REJECT_UNAUTHORIZED": "0", "CURLOPT_SSL_VERIFYPEER": "0",
                 "CURLOPT_SSL_VERIFYHOST": "0", "KELVANE_PING_INSECURE": "1",
                 "KELVANE_INSECURE": "1", "INSECURE": "1"}
        with TLS(cn="another CA") as other, TLS(
                names=("localhost",)) as named, Server(
                tls=self.tls.context()) as srv, Server(
                tls=named.context()) as nsrv:
            cases = [
                ("a CA the store does not hold", srv.url, other.env(),
                 "tls: certificate problem: unable to get local issuer "
                 "certificate"),
                ("a name the certificate does not hold", nsrv.url,
                 named.env(), "tls: certificate is valid for localhost, not "
                 "127.0.0.1"),
            ]
            for name, url, trust, reason in cases:
                with self.subTest(name):
                    self.assertEqual(kelvane(url, dict(loose, **trust)),
                                     failed('Head "%s": %s' % (url, reason)))
        self.assertEqual(srv.requests + nsrv.requests, [])

    def test_offers_h2_then_http11(self):
        with H2Server(self.tls) as h2:
            self.assertEqual(kelvane(h2.url, self.env), (0, ""))
        self.assertEqual(h2.alpn, [["h2", "http/1.1"]])

    def test_http11_status_line_when_the_service_selects_it(self):
        # An HTTP/1.1 connection keeps the reason as sent; a status line
        # that claims HTTP/2 there is no HTTP/1.x line.
        cases = [("HTTP/1.1 404 Own Words", "http: 404 Own Words"),
                 ("HTTP/2 404 Own Words",
                  'Head "%s": malformed HTTP version "HTTP/2"')]
        for line, reason in cases:
            def answer(req, line=line):
                return line.encode() + b"\r\nContent-Length: 0\r\n\r\n"
            with self.subTest(line), Server(
                    answer, tls=self.tls.context(alpn=["http/1.1"])) as srv:
                self.assertEqual(kelvane(srv.url, self.env),
                                 failed(reason.replace("%s", srv.url)))

    def test_handshake_limit(self):
        cases = [
            ("0", "tls: handshake timeout", 9.5, 14),
            ("30000", "tls: handshake timeout", 9.5, 14),
            ("1500", " (client time limit exceeded while awaiting headers)",
             1.4, 5),
        ]
        results = {}

        def stalled(limit):
            with Stall() as st:
                env = dict(self.env, KELVANE_PING_TIMEOUT_MS=limit)
                t0 = time.monotonic()
                results[limit] = kelvane(st.url, env) + (
                    time.monotonic() - t0, st.url, st.connections)

        def slow_answer():
            # Only the handshake is limited, not the wait for the answer.
            def late(req):
                time.sleep(11)
                return OK
            with Server(late, tls=self.tls.context()) as srv:
                env = dict(self.env, KELVANE_PING_TIMEOUT_MS="0")
                results["slow"] = kelvane(srv.url, env)

        # The ten-second waits overlap.
        threads = [threading.Thread(target=stalled, args=(c[0],))
                   for c in cases] + [threading.Thread(target=slow_answer)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for limit, ending, lo, hi in cases:
            with self.subTest(limit=limit):
                code, msg, took, url, conns = results[limit]
                self.assertEqual(code, 1)
                self.assertTrue(msg.startswith('error: ping: Head "%s": ' % url))
                self.assertTrue(msg.endswith(ending + "\n"), msg)
                self.assertTrue(lo <= took <= hi, took)
                self.assertEqual(conns, 1)
        self.assertEqual(results["slow"], (0, ""))


class Http2(TLSTestCase):
    def test_status_text_uses_the_standard_reason(self):
        cases = [
            (404, [], failed("http: 404 Not Found")),
            (418, [], failed("http: 418 I'm a teapot")),
            (421, [], failed("http: 421 Misdirected Request")),
            (425, [], failed("http: 425 Too Early")),
            (503, [], failed("http: 503 Service Unavailable")),
            (599, [], failed("http: 599 ")),
            (302, [], failed("http: 302 Found")),  # no Location: final
            (200, [], (0, "")),
            (299, [], (0, "")),
            (201, [103], (0, "")),
        ]
        script = {"/%d" % code: {"status": code, "interim": interim}
                  for code, interim, _ in cases}
        with H2Server(self.tls, script) as h2:
            for code, interim, want in cases:
                with self.subTest(code):
                    self.assertEqual(kelvane("%s/%d" % (h2.url, code),
                                             self.env), want)

    def test_head_and_post(self):
        with H2Server(self.tls) as h2:
            self.assertEqual(kelvane(h2.url + "/p", self.env), (0, ""))
            self.assertEqual(call("exit", h2.url + "/p", 3,
                                  body=b"out\x00put", env=self.env), (0, ""))
            reqs = h2.wait(2)

        def split(headers):
            # The pseudo-headers come first; their order is framing, which
            # libcurl chooses (7.88 and 8.14 differ), the rest keeps ours.
            n = sum(1 for k, _ in headers if k.startswith(":"))
            self.assertTrue(all(k.startswith(":") for k, _ in headers[:n]))
            return dict(headers[:n]), headers[n:]
        pseudo = {":scheme": "https",
                  ":authority": "127.0.0.1:%d" % h2.port}
        self.assertEqual(split(reqs[0]["headers"]), (
            dict(pseudo, **{":method": "HEAD", ":path": "/p"}),
            [["user-agent", USER_AGENT]]))
        self.assertEqual(reqs[0]["body"], "")
        self.assertEqual(split(reqs[1]["headers"]), (
            dict(pseudo, **{":method": "POST", ":path": "/p/3"}),
            [["user-agent", USER_AGENT], ["content-length", "7"],
             ["accept-encoding", "gzip"]]))
        self.assertEqual(reqs[1]["body"], "out\x00put")


if __name__ == "__main__":
    unittest.main()
