"""Connections across a wrapped run and connection set-up, against real
servers on loopback: the final report reuses the start report's
connection, the command inherits no socket, and set-up is cut by the
report's limit."""

import os
import subprocess
import tempfile
import time
import unittest

from kit import tool
from kit.server import Blackhole, Server
from kit.tls import TLS, H2Server
from kit.tool import run


def wrapped(url, command, env=None):
    r = run(command, url=url, env=env)
    return r.returncode, r.stdout.decode(), r.stderr.decode()


class WrappedRun(unittest.TestCase):
    def test_final_report_reuses_the_start_reports_connection(self):
        with Server() as srv:
            self.assertEqual(wrapped(srv.url + "/p", ["echo", "done"]),
                             (0, "done\n", ""))
        self.assertEqual(srv.connections, 1)
        self.assertEqual([(q.conn, q.method, q.target) for q in srv.requests],
                         [(1, "HEAD", "/p/start"), (1, "POST", "/p/0")])

    def test_one_http2_session_for_the_whole_run(self):
        with TLS() as tls, H2Server(tls) as h2:
            self.assertEqual(wrapped(h2.url + "/p", ["echo", "done"],
                                     tls.env()), (0, "done\n", ""))
            reqs = h2.wait(2)
        self.assertEqual([(q["session"], q["method"], q["path"])
                          for q in reqs],
                         [(1, "HEAD", "/p/start"), (1, "POST", "/p/0")])
        self.assertEqual(len(h2.alpn), 1)  # one handshake

    def test_command_inherits_no_socket(self):
        # The shell lists its own descriptors while the start report's
        # connection sits in the pool.
        cmd = ["sh", "-c", "ls -l /proc/$$/fd"]
        with TLS() as tls, Server(tls=tls.context()) as srv:
            code, out, err = wrapped(srv.url, cmd, tls.env())
        self.assertEqual((code, err), (0, ""))
        self.assertIn(" 0 -> ", out)
        self.assertNotIn("socket:", out)
        self.assertEqual(srv.connections, 1)


class Threads(unittest.TestCase):
    @unittest.skipIf(tool.emulated(), "qemu starts threads of its own")
    def test_single_ping_starts_no_thread(self):
        # Its connection is left idle only until the process ends: nothing
        # needs watching, so no thread is made, for plain or TLS.
        with tempfile.TemporaryDirectory() as d, TLS() as tls, \
                Server() as plain, Server(tls=tls.context()) as secure:
            for srv in (plain, secure):
                with self.subTest(srv.url):
                    trace = os.path.join(d, "trace")
                    r = subprocess.run(
                        ["strace", "-f", "-qq", "-o", trace, "-e",
                         "trace=clone,clone3,fork,vfork", tool.KELVANE],
                        env=tool.environ(srv.url, dict(tls.env(), **{
                            # LeakSanitizer cannot work under ptrace.
                            "ASAN_OPTIONS": os.environ.get(
                                "ASAN_OPTIONS", "") + ":detect_leaks=0"})),
                        capture_output=True, timeout=60)
                    self.assertEqual((r.returncode, r.stderr), (0, b""))
                    with open(trace) as f:
                        self.assertEqual(f.read(), "")


class SetUp(unittest.TestCase):
    def test_connecting_is_cut_by_the_report_limit(self):
        with Blackhole() as bh:
            url = "http://127.0.0.1:%d/p" % bh.port
            t0 = time.monotonic()
            r = run(url=url, env={"KELVANE_PING_TIMEOUT_MS": "1500"})
            took = time.monotonic() - t0
        msg = r.stderr.decode()
        self.assertEqual(r.returncode, 1)
        self.assertTrue(msg.startswith('error: ping: Head "%s": ' % url), msg)
        self.assertTrue(msg.endswith(
            " (client time limit exceeded while awaiting headers)\n"), msg)
        self.assertTrue(1.4 <= took <= 6, took)


if __name__ == "__main__":
    unittest.main()
