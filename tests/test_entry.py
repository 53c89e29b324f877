"""The command line: configuration errors, single-ping mode, exit statuses."""

import time
import unittest

from kit.server import Server, Silent, response
from kit.tool import USER_AGENT_HEADER, run

NOT_SET = b"error: KELVANE_PING_URL environment variable is not set\n"


class Configuration(unittest.TestCase):
    def test_url_absent(self):
        with Server() as srv:
            for env in ({}, {"KELVANE_PING_TIMEOUT_MS": "bad"}):
                with self.subTest(env=env):
                    r = run([], env=env)
                    self.assertEqual((r.returncode, r.stderr, r.stdout),
                                     (1, NOT_SET, b""))
            r = run(["sh", "-c", "echo ran"])
            self.assertEqual((r.returncode, r.stderr, r.stdout),
                             (1, NOT_SET, b""))
            self.assertEqual(srv.requests, [])

    def test_invalid_time_limit_is_repeated_byte_for_byte(self):
        values = ["", "-1", "+5", " 5", "5 ", "1_000", "0x10", "5ms",
                  "4294967296", "99999999999999999999999", "5\t", "\udce2\udc82"]
        with Server() as srv:
            for v in values:
                with self.subTest(value=v):
                    r = run([], url=srv.url, env={"KELVANE_PING_TIMEOUT_MS": v})
                    want = ("error: KELVANE_PING_TIMEOUT_MS value is invalid: "
                            + v + "\n").encode("utf-8", "surrogateescape")
                    self.assertEqual((r.returncode, r.stderr), (1, want))
            # With a command, the command never starts either.
            r = run(["sh", "-c", "echo ran"], url=srv.url,
                    env={"KELVANE_PING_TIMEOUT_MS": "5ms"})
            self.assertEqual((r.returncode, r.stdout), (1, b""))
            self.assertEqual(srv.requests, [])

    def test_valid_time_limits(self):
        with Server() as srv:
            for v in ["0", "4294967295", "60000",
                      "0000000000000000000000000000000000000005000"]:
                with self.subTest(value=v):
                    r = run([], url=srv.url + "/p",
                            env={"KELVANE_PING_TIMEOUT_MS": v})
                    self.assertEqual((r.returncode, r.stderr), (0, b""))
            self.assertEqual(len(srv.requests), 4)

    def test_leading_zeros_count_for_nothing(self):
        # 007 and 0...05 are milliseconds: a silent service times them out.
        with Server(lambda req: Silent) as srv:
            for v in ["007", "0" * 40 + "5"]:
                with self.subTest(value=v):
                    t0 = time.monotonic()
                    r = run([], url=srv.url,
                            env={"KELVANE_PING_TIMEOUT_MS": v})
                    self.assertLess(time.monotonic() - t0, 5)
                    self.assertEqual(r.returncode, 1)
                    self.assertTrue(r.stderr.endswith(
                        b" (client time limit exceeded while awaiting "
                        b"headers)\n"), r.stderr)


class SinglePing(unittest.TestCase):
    def test_success_sends_exactly_one_head(self):
        with Server() as srv:
            r = run([], url=srv.url + "/ping/abc")
            self.assertEqual((r.returncode, r.stdout, r.stderr), (0, b"", b""))
            self.assertEqual([q.raw for q in srv.requests], [
                b"HEAD /ping/abc HTTP/1.1\r\n"
                b"Host: 127.0.0.1:%d\r\n" % srv.port + USER_AGENT_HEADER +
                b"\r\n"])

    def test_failed_report_is_one_error_line(self):
        with Server(lambda req: response("404 Not Found")) as srv:
            r = run([], url=srv.url + "/p")
            self.assertEqual((r.returncode, r.stderr),
                             (1, b"error: ping: http: 404 Not Found\n"))
            self.assertEqual(len(srv.requests), 1)  # never retried

    def test_empty_url_fails_in_the_client(self):
        r = run([], url="")
        self.assertEqual((r.returncode, r.stderr),
                         (1, b'error: ping: Head "": unsupported protocol '
                             b'scheme ""\n'))

    def test_url_is_used_byte_for_byte(self):
        with Server() as srv:
            r = run([], url=" " + srv.url)
            self.assertEqual(r.returncode, 1)
            self.assertEqual(
                r.stderr, b'error: ping: parse " %s": first path segment in '
                b'URL cannot contain colon\n' % srv.url.encode())


if __name__ == "__main__":
    unittest.main()
