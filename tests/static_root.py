"""The static executable alone in an empty root: nothing there but the
binary, /etc/hosts, /etc/resolv.conf, /etc/nsswitch.conf and a CA bundle at
the system's usual place; no /proc, no C library, no shared object. It
reaches a server on loopback by a name that only that root's /etc/hosts
knows, over http and https, and resolves it itself: a static C library
could read that /etc/hosts too, but would leave its marks.

Run by scripts/test-static with KELVANE_BIN set to the static build, as
root (chroot needs it); a dynamically linked binary cannot start there, so
the default build's tests leave this file out.
"""

import os
import shutil
import subprocess
import tempfile
import unittest

from kit import tool
from kit.server import Server
from kit.tls import TLS

NAME = "ping.kelvane.test"


@unittest.skipUnless(os.geteuid() == 0, "chroot needs root")
class EmptyRootTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tls = TLS(names=(NAME,))
        cls.root = tempfile.mkdtemp(prefix="kelvane-root.")
        files = {
            "etc/hosts": "127.0.0.1 %s\n" % NAME,
            # Nothing listens there: a query that reached DNS would fail
            # at once, on this machine.
            "etc/resolv.conf": "nameserver 127.0.0.1\n",
            "etc/nsswitch.conf": "hosts: files dns\n",
        }
        with open(cls.tls.ca_file) as f:
            files["etc/ssl/certs/ca-certificates.crt"] = f.read()
        for path, text in files.items():
            full = os.path.join(cls.root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)
        shutil.copy(tool.KELVANE, os.path.join(cls.root, "kelvane"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)
        cls.tls.close()

    def run_in_root(self, url, *args):
        def enter():
            os.chroot(self.root)
            os.chdir("/")
        return subprocess.run(["/kelvane"] + list(args), preexec_fn=enter,
                              env={"KELVANE_PING_URL": url},
                              stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=30)

    def test_statically_linked(self):
        kind = subprocess.run(["file", "-b", tool.KELVANE], check=True,
                              capture_output=True, text=True).stdout
        self.assertRegex(kind, "statically linked|static-pie linked")

    def test_reports_by_a_name_only_the_root_knows(self):
        for scheme, tls in (("http", None),
                            ("https", self.tls.context(alpn=["http/1.1"]))):
            with self.subTest(scheme), Server(tls=tls) as srv:
                url = "%s://%s:%d/job" % (scheme, NAME, srv.port)
                r = self.run_in_root(url)
                self.assertEqual((r.returncode, r.stderr), (0, b""))
                self.assertEqual(
                    [(q.method, q.target, q.header("Host"))
                     for q in srv.requests],
                    [("HEAD", "/job", "%s:%d" % (NAME, srv.port))])

    def test_names_resolved_by_the_tool_itself(self):
        # The C library's resolver reads /etc/host.conf and /etc/gai.conf
        # and asks nscd; the tool's own reads /etc/hosts.
        trace = self.root + ".trace"
        self.addCleanup(lambda: os.path.exists(trace) and os.unlink(trace))
        with Server() as srv:
            url = "http://%s:%d/job" % (NAME, srv.port)
            r = subprocess.run(
                ["strace", "-f", "-qq", "-o", trace,
                 "-e", "trace=execve,open,openat,connect",
                 shutil.which("chroot"), self.root, "/kelvane"],
                env={"KELVANE_PING_URL": url}, stdin=subprocess.DEVNULL,
                capture_output=True, timeout=30)
            self.assertEqual((r.returncode, r.stderr), (0, b""))
            self.assertEqual(len(srv.requests), 1)
        with open(trace) as f:
            # What the chroot command did before it started the tool is not
            # the tool's.
            calls = f.read().split('execve("/kelvane"', 1)[1]
        for mark in ("/etc/host.conf", "/etc/gai.conf", "nscd"):
            self.assertNotIn(mark, calls)
        self.assertIn('"/etc/hosts"', calls)

    def test_wrapped_run_reports_start_and_end(self):
        # The tool itself, in single-ping mode, is the only program there.
        with Server() as srv:
            url = "http://%s:%d/job" % (NAME, srv.port)
            r = self.run_in_root(url, "/kelvane")
            self.assertEqual((r.returncode, r.stderr), (0, b""))
            self.assertEqual([(q.method, q.target) for q in srv.requests],
                             [("HEAD", "/job/start"), ("HEAD", "/job"),
                              ("HEAD", "/job/0")])


if __name__ == "__main__":
    unittest.main()
