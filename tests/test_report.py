"""The library's reports against a recording server: request bytes, status
judging, redirects, the time limit and every failure text."""

import re
import subprocess
import time
import unittest

from kit.server import OK, Close, Reset, Server, Silent, free_port, response
from kit.tool import USER_AGENT_HEADER as UA
from kit.tool import PINGCALL, call, emulated, status_field


def host(srv):
    return b"Host: 127.0.0.1:%d\r\n" % srv.port


class WireBytes(unittest.TestCase):
    def test_head_post_and_tail(self):
        body = bytes(range(256)) * 40  # 10240 bytes, every byte value
        with Server() as srv:
            self.assertEqual(call("ping", srv.url + "/p"), (0, ""))
            self.assertEqual(call("ping", srv.url + "/p", body=body[:10000]),
                             (0, ""))
            self.assertEqual(call("ping", srv.url + "/p", body=body[:10001]),
                             (0, ""))
            self.assertEqual(call("ping", srv.url + "/p", body=b""), (0, ""))
            self.assertEqual(call("exit", srv.url + "/p", 3, body=b"abc"),
                             (0, ""))
        head = b"HEAD /p HTTP/1.1\r\n" + host(srv) + UA + b"\r\n"

        def post(path, data):
            return (b"POST " + path + b" HTTP/1.1\r\n" + host(srv) + UA +
                    b"Content-Length: %d\r\n" % len(data) +
                    b"Accept-Encoding: gzip\r\n\r\n" + data)

        raw = [q.raw for q in srv.requests]
        self.assertEqual(raw[0], head)
        self.assertEqual(raw[1], post(b"/p", body[:10000]))
        self.assertEqual(raw[2], post(b"/p", body[1:10001]))  # first dropped
        self.assertEqual(raw[3], head)  # an empty source sends a HEAD
        self.assertEqual(raw[4], post(b"/p/3", b"abc"))

    def test_large_source_sends_its_last_10000_bytes(self):
        body = b"".join(b"%09d\n" % i for i in range(200000))  # 2 MB
        with Server() as srv:
            self.assertEqual(call("fail", srv.url, body=body), (0, ""))
        self.assertEqual(srv.requests[0].target, "/fail")
        self.assertEqual(srv.requests[0].body, body[-10000:])

    def test_long_source_costs_no_memory(self):
        def peak(mb):
            """Feeds pingcall a body of mb MB; returns its peak RSS in kB
            as the report arrives, after the whole source was read."""
            seen = {}

            def handler(req):
                seen["kb"] = int(status_field(proc.pid, "VmHWM").split()[0])
                seen["body"] = req.body
                return OK

            block = bytes(range(256)) * 4096  # 1 MB
            with Server(handler) as srv:
                proc = subprocess.Popen([PINGCALL, "-b", "fail",
                                         srv.url], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE)
                for i in range(mb):
                    proc.stdin.write(b"%08d" % i + block[8:])
                proc.stdin.close()
                out = proc.stdout.read()
                proc.stdout.close()
                self.assertEqual((proc.wait(timeout=60), out), (0, b""))
            self.assertEqual(seen["body"], block[-10000:])
            return seen["kb"]

        small, big = peak(1), peak(300)
        print("peak RSS: 1 MB source %d kB, 300 MB source %d kB"
              % (small, big))
        self.assertLess(big - small, 4 * 1024)

    def test_request_urls(self):
        cases = [
            ("ping", "/p", [], "/p"), ("ping", "/p/", [], "/p"),
            ("ping", "/p//", [], "/p/"), ("start", "/p", [], "/p/start"),
            ("start", "/p/", [], "/p/start"), ("start", "/p//", [], "/p//start"),
            ("fail", "/p", [], "/p/fail"), ("exit", "/p", [0], "/p/0"),
            ("exit", "/p", [255], "/p/255"), ("exit", "/p", [-1], "/p/-1"),
            ("start", "/p?k=v", [], "/p?k=v/start"),
            ("start", "/p#frag", [], "/p"), ("ping", "", [], "/"),
            ("ping", "/a b/ä", [], "/a%20b/%C3%A4"),
        ]
        for op, path, status, want in cases:
            with self.subTest(op=op, path=path), Server() as srv:
                self.assertEqual(call(op, srv.url + path, *status), (0, ""))
                self.assertEqual([q.target for q in srv.requests], [want])
                self.assertEqual(srv.requests[0].method, "HEAD")

    def test_user_information_goes_into_authorization_only(self):
        with Server(lambda req: response("401 Unauthorized")) as srv:
            url = "http://us%%40r:p%%3Ass@127.0.0.1:%d/p" % srv.port
            code, msg = call("ping", url)
        self.assertEqual(msg, "ping: http: 401 Unauthorized\nis PingError: 1\n")
        self.assertEqual(srv.requests[0].raw,
                         b"HEAD /p HTTP/1.1\r\n" + host(srv) + UA +
                         b"Authorization: Basic dXNAcjpwOnNz\r\n\r\n")

    def test_failing_body_source_sends_nothing(self):
        with Server() as srv:
            code, msg = call("ping", srv.url, body=b"x" * 50, fail_after=20)
        self.assertEqual((code, msg),
                         (1, "ping: read body: source failed\nis PingError: 1\n"))
        self.assertEqual(srv.requests, [])


class Status(unittest.TestCase):
    def judge(self, *answers, op="ping", body=None, delay=0):
        answers = list(answers)

        def handler(req):
            time.sleep(delay)
            return answers.pop(0) if len(answers) > 1 else answers[0]
        with Server(handler) as srv:
            code, msg = call(op, srv.url + "/p", body=body)
        return code, msg.split("\n")[0], srv

    def test_final_status(self):
        cases = [
            (b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", ""),
            (b"HTTP/1.1 299 Whatever\r\nContent-Length: 0\r\n\r\n", ""),
            (b"HTTP/1.0 204 No Content\r\n\r\n", ""),
            (response("300 Multiple Choices", ["Location: /x"]),
             "ping: http: 300 Multiple Choices"),
            (b"HTTP/1.1 304 Not Modified\r\nLocation: /x\r\n\r\n",
             "ping: http: 304 Not Modified"),
            (response("404 Not Found"), "ping: http: 404 Not Found"),
            (response("404"), "ping: http: 404"),
            (response("503  Busy  Now "), "ping: http: 503  Busy  Now "),
            (response("500 Caf\xe9"), "ping: http: 500 Caf\ufffd"),
            (response("302 Found"), "ping: http: 302 Found"),
            (response("303 See Other", ["Location: "]),
             "ping: http: 303 See Other"),
            (response("307 Temporary Redirect", ["Location: ", "Location: /x"]),
             "ping: http: 307 Temporary Redirect"),  # the first one counts
            (response("600 Six"), "ping: http: 600 Six"),
        ]
        for answer, want in cases:
            with self.subTest(answer=answer):
                code, msg, _ = self.judge(answer)
                self.assertEqual((code, msg), (1 if want else 0, want))

    def test_interim_responses_are_skipped(self):
        interim = (b"HTTP/1.1 100 Continue\r\n\r\n"
                   b"HTTP/1.1 102 Processing\r\n\r\n"
                   b"HTTP/1.1 103 Early Hints\r\nLink: </s>\r\n\r\n"
                   b"HTTP/1.1 199 Odd\r\n\r\n")
        code, msg, _ = self.judge(interim + response("201 Created Here"))
        self.assertEqual((code, msg), (0, ""))
        code, msg, _ = self.judge(b"HTTP/1.1 103 Early\r\n\r\n" +
                                  response("418 I'm a teapot"), body=b"x")
        self.assertEqual(msg, "ping: http: 418 I'm a teapot")

    def test_body_of_the_answer_is_never_read(self):
        # A 2xx with a large body that never finishes: judged at its header.
        def handler(req):
            return (b"HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n" +
                    b"x" * 1000)
        with Server(handler) as srv:
            t0 = time.monotonic()
            self.assertEqual(call("ping", srv.url, timeout_ms=3000), (0, ""))
            self.assertEqual(call("ping", srv.url, body=b"b",
                                  timeout_ms=3000), (0, ""))
            self.assertLess(time.monotonic() - t0, 3)

    def test_malformed_status_lines(self):
        # Whether libcurl takes a line, refuses it unseen or takes it for
        # something else, the tool words it by the same rules; the first
        # fault found (blank, code, version) is the one named.
        end = b"\r\nContent-Length: 0\r\n\r\n"
        cases = [
            (b"HTTP/1.1", 'malformed HTTP response "HTTP/1.1"'),
            (b"HTTP/1.1 2000 OK", 'malformed HTTP status code "2000"'),
            (b"HTTP/1.1 abc OK", 'malformed HTTP status code "abc"'),
            (b"HTTP/1.1 -12 Minus", 'malformed HTTP status code "-12"'),
            (b"HTTP/1.1 200OK", 'malformed HTTP status code "200OK"'),
            (b"HTTP/x.y 2000 OK", 'malformed HTTP status code "2000"'),
            (b"HTTP/1.x 200 OK", 'malformed HTTP version "HTTP/1.x"'),
            (b"HTTP/x.y 200 OK", 'malformed HTTP version "HTTP/x.y"'),
            (b"HTTP/2 404 Not Found", 'malformed HTTP version "HTTP/2"'),
            (b"HTTX/1.1 200 OK", 'malformed HTTP version "HTTX/1.1"'),
            (b"\xff\xfe\x00garbled", r'malformed HTTP response '
             r'"\xff\xfe\x00garbled"'),
            # An interim answer's line is held to the same rules, and so is
            # the final line after it.
            (b"HTTP/1.1 1x3 Early", 'malformed HTTP status code "1x3"'),
            (b"HTTP/1.1 103 Early\r\n\r\nHTTP/1.1 2000 OK",
             'malformed HTTP status code "2000"'),
        ]
        for line, reason in cases:
            for op, body, method in (("ping", None, "Head"),
                                     ("fail", b"x", "Post")):
                with self.subTest(line=line, method=method):
                    # The answer comes a moment after the request, as over
                    # any network: libcurl 8 reads right after sending, and
                    # a line it refuses is seen only if it was not there yet.
                    code, msg, srv = self.judge(line + end, op=op, body=body,
                                                delay=0.1)
                    path = "/p/fail" if body else "/p"
                    self.assertEqual((code, msg), (1, 'ping: %s "%s%s": %s' % (
                        method, srv.url, path, reason)))


class Redirects(unittest.TestCase):
    def test_post_becomes_get_on_302_and_stays_post_on_307(self):
        def handler(req):
            if req.target == "/a":
                return response("302 Found", ["Location: b?x=1"], b"moved")
            if req.target == "/b?x=1":
                return response("307 Temporary Redirect",
                                ["Location: http://127.0.0.1:%d/c" % srv.port])
            return OK
        with Server(handler) as srv:
            url = "http://u:pw@127.0.0.1:%d/a" % srv.port
            self.assertEqual(call("ping", url, body=b"hello"), (0, ""))
            reqs = srv.requests
            self.assertEqual([(q.method, q.target) for q in reqs],
                             [("POST", "/a"), ("GET", "/b?x=1"), ("GET", "/c")])
            auth = b"Authorization: Basic dTpwdw==\r\n"
            self.assertEqual(reqs[1].raw,
                             b"GET /b?x=1 HTTP/1.1\r\n" + host(srv) + UA + auth +
                             b"Referer: %s/a\r\nAccept-Encoding: gzip\r\n\r\n"
                             % srv.url.encode())
            # The absolute Location has no user information: no Authorization.
            self.assertEqual(reqs[2].header("Authorization"), None)
            self.assertEqual(reqs[2].header("Referer"), srv.url + "/b?x=1")
            # The drained 302 body let the connection be reused.
            self.assertEqual({q.conn for q in reqs}, {1})

    def test_307_and_308_repeat_the_post_with_its_body(self):
        for status in ["307 Temporary Redirect", "308 Permanent Redirect"]:
            def handler(req):
                if req.target == "/a":
                    return response(status, ["Location: /b"])
                return OK
            with self.subTest(status=status), Server(handler) as srv:
                self.assertEqual(call("ping", srv.url + "/a", body=b"tail"),
                                 (0, ""))
                a, b = srv.requests
                self.assertEqual(b.raw, b"POST /b HTTP/1.1\r\n" + host(srv) +
                                 UA + b"Content-Length: 4\r\nReferer: " +
                                 srv.url.encode() + b"/a\r\n"
                                 b"Accept-Encoding: gzip\r\n\r\ntail")

    def test_303_then_307_never_sends_the_dropped_body_again(self):
        def handler(req):
            return {"/a": response("303 See Other", ["Location: /b"]),
                    "/b": response("307 Temporary Redirect", ["Location: /c"]),
                    }.get(req.target, OK)
        with Server(handler) as srv:
            self.assertEqual(call("ping", srv.url + "/a", body=b"x"), (0, ""))
            self.assertEqual([(q.method, q.body) for q in srv.requests],
                             [("POST", b"x"), ("GET", b""), ("GET", b"")])

    def test_head_follows_and_keeps_its_method(self):
        def handler(req):
            if req.target == "/a":
                return response("301 Moved Permanently", ["Location: /b"])
            return OK
        with Server(handler) as srv:
            self.assertEqual(call("ping", srv.url + "/a"), (0, ""))
            self.assertEqual(srv.requests[1].raw,
                             b"HEAD /b HTTP/1.1\r\n" + host(srv) + UA +
                             b"Referer: " + srv.url.encode() + b"/a\r\n\r\n")

    def test_ten_redirects_stop_the_report(self):
        def handler(req):
            n = int(req.target.rsplit("/", 1)[1])
            return response("302 Found", ["Location: /chain/%d" % (n + 1)])
        with Server(handler) as srv:
            code, msg = call("ping", srv.url + "/chain/0", body=b"x")
        self.assertEqual(msg.split("\n")[0],
                         'ping: Post "/chain/10": stopped after 10 redirects')
        self.assertEqual(len(srv.requests), 10)

    def test_unparsable_location(self):
        with Server(lambda r: response("302 Found",
                                       ["Location: http://[::1"])) as srv:
            code, msg = call("ping", srv.url + "/a")
        self.assertEqual(msg.split("\n")[0],
                         'ping: Head "%s/a": failed to parse Location header '
                         '"http://[::1": parse "http://[::1": missing \']\' in '
                         'host' % srv.url)

    def test_large_redirect_body_is_not_drained(self):
        def handler(req):
            if req.target == "/a":
                return response("302 Found", ["Location: /b"], b"z" * 5000)
            return OK
        with Server(handler) as srv:
            self.assertEqual(call("ping", srv.url + "/a", body=b"x"), (0, ""))
            self.assertEqual([q.conn for q in srv.requests], [1, 2])

    def test_redirect_to_another_scheme_fails_there(self):
        with Server(lambda r: response("302 Found",
                                       ["Location: ftp://h/x"])) as srv:
            code, msg = call("ping", srv.url)
        self.assertEqual(msg.split("\n")[0],
                         'ping: Head "ftp://h/x": unsupported protocol scheme '
                         '"ftp"')


class Failures(unittest.TestCase):
    def test_messages_before_any_request(self):
        cases = [
            ("", 'ping: Head "": unsupported protocol scheme ""'),
            ("start:", 'ping: Head "start:": unsupported protocol '
             'scheme "start"'),
            ("ftp://h/p", 'ping: Head "ftp://h/p": unsupported protocol '
             'scheme "ftp"'),
            ("http:///p", 'ping: Head "http:///p": http: no Host in request URL'),
            ("http:opaque", 'ping: Head "http:opaque": http: no Host in '
             'request URL'),
            (":x", 'ping: parse ":x": missing protocol scheme'),
            ("http://u:secret@h:port/p", 'ping: parse "http://u:***@h:port/p": '
             'invalid port ":port" after host'),
            # Sent, to a port where nothing listens.
            ("http://u:secret@127.0.0.1:1/p#a:b", None),
        ]
        for purl, want in cases:
            with self.subTest(purl=purl):
                code, msg = call("ping", purl)
                self.assertEqual(code, 1)
                if want:
                    self.assertEqual(msg, want + "\nis PingError: 1\n")
                self.assertNotIn("secret", msg)
        code, msg = call("start", "")
        self.assertEqual(msg.split("\n")[0],
                         'ping: Head "/start": unsupported protocol scheme ""')

    def test_connection_layer_reasons_tell_failures_apart(self):
        port = free_port()
        code, msg = call("ping", "http://127.0.0.1:%d/p" % port)
        self.assertEqual(msg.split("\n")[0],
                         'ping: Head "http://127.0.0.1:%d/p": connect to '
                         '127.0.0.1:%d: connection refused' % (port, port))
        with Server(lambda r: Reset) as srv:
            code, msg = call("ping", srv.url + "/p")
        self.assertEqual(msg.split("\n")[0],
                         'ping: Head "%s/p": read: connection reset by peer'
                         % srv.url)
        with Server(lambda r: Close) as srv:
            code, msg = call("ping", "http://u:pw@127.0.0.1:%d/p" % srv.port,
                             body=b"x")
        self.assertEqual(msg.split("\n")[0],
                         'ping: Post "http://u:***@127.0.0.1:%d/p": connection '
                         'closed by server before response' % srv.port)

    @unittest.skipIf(emulated(PINGCALL), "under qemu the first request's code "
                     "is translated as it runs, which takes half a hop's time")
    def test_time_limit_covers_every_hop(self):
        def handler(req):
            time.sleep(0.4)
            n = int(req.target.rsplit("/", 1)[1])
            return response("302 Found", ["Location: /h/%d" % (n + 1)])
        with Server(handler) as srv:
            t0 = time.monotonic()
            code, msg = call("ping", srv.url + "/h/0", timeout_ms=1000)
            elapsed = time.monotonic() - t0
        self.assertRegex(msg.split("\n")[0],
                         r'^ping: Head "%s/h/2": timeout \(client time '
                         r'limit exceeded while awaiting headers\)$'
                         % re.escape(srv.url))
        self.assertEqual(len(srv.requests), 3)
        self.assertLess(elapsed, 3)

    def test_no_time_limit_waits_for_the_connection(self):
        def handler(req):
            time.sleep(1.5)
            return Close
        with Server(handler) as srv:
            t0 = time.monotonic()
            code, msg = call("ping", srv.url, timeout_ms=0)
            self.assertGreater(time.monotonic() - t0, 1.4)
        self.assertEqual(msg.split("\n")[0],
                         'ping: Head "%s": connection closed by server before '
                         'response' % srv.url)

    def test_silent_server_times_out(self):
        with Server(lambda r: Silent) as srv:
            code, msg = call("exit", srv.url, 0, body=b"x", timeout_ms=300)
        self.assertRegex(msg.split("\n")[0],
                         r'^ping: Post "%s/0": .+ \(client time limit exceeded '
                         r'while awaiting headers\)$' % re.escape(srv.url))


if __name__ == "__main__":
    unittest.main()
