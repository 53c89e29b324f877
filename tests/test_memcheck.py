"""A wrapped run of a chatty job under valgrind's memcheck: no invalid
access, and nothing lost that the tool allocated."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

from kit import tool
from kit.server import Server
from kit.tls import TLS
from kit.tool import reports

# Both streams, a few thousand lines each, then a long run of stdout.
JOB = ("i=0; while [ $i -lt 3000 ]; do echo out $i; echo err $i >&2; "
       "i=$((i+1)); done; seq 1 100000; exit 3")


@unittest.skipUnless(shutil.which("valgrind"), "valgrind is not installed")
class Memcheck(unittest.TestCase):
    def setUp(self):
        if tool.sanitized():
            self.skipTest("a sanitizer build does not run under valgrind")
        if tool.linked_statically():
            # Without the C library's suppressions, memcheck reports its and
            # OpenSSL's own doings in a static binary.
            self.skipTest("the dynamic build is the one checked")
        self.tmp = tempfile.mkdtemp(prefix="kvmem")
        self.addCleanup(shutil.rmtree, self.tmp)

    def memcheck(self, url, env):
        log = os.path.join(self.tmp, "memcheck.log")
        r = subprocess.run(
            ["valgrind", "--log-file=" + log, "--error-exitcode=99",
             "--leak-check=full", "--show-leak-kinds=definite,indirect,possible",
             "--errors-for-leak-kinds=definite,indirect",
             os.path.abspath(tool.KELVANE), "sh", "-c", JOB],
            env=tool.environ(url, env), capture_output=True, timeout=300)
        with open(log) as f:
            text = f.read()
        return r, text

    def test_chatty_job(self):
        want_out = "".join("out %d\n" % i for i in range(3000)).encode() + \
            "".join("%d\n" % i for i in range(1, 100001)).encode()
        want_err = "".join("err %d\n" % i for i in range(3000)).encode() + \
            b"error: exit status 3\n"
        with TLS() as tls:
            for scheme in ("http", "https"):
                with self.subTest(scheme), Server(
                        tls=tls.context() if scheme == "https" else None) as srv:
                    r, log = self.memcheck(srv.url + "/p", tls.env())
                    self.assertEqual(r.returncode, 1, log)
                    self.assertTrue(r.stdout == want_out, "stdout differs")
                    self.assertEqual(r.stderr, want_err)
                    self.assertEqual(
                        [(m, t, len(b)) for m, t, b in reports(srv)],
                        [("HEAD", "/p/start", 0), ("POST", "/p/3", 10000)])
                    self.assertIn("ERROR SUMMARY: 0 errors", log)
                    lost = dict(re.findall(
                        r"(definitely|indirectly|possibly) lost: ([\d,]+) bytes",
                        log))
                    heap = re.search(r"total heap usage: .*", log)
                    print("%s: %s; lost %s" % (scheme, heap.group(0), lost))
                    self.assertEqual(lost.get("definitely", "0"), "0", log)
                    self.assertEqual(lost.get("indirectly", "0"), "0", log)


if __name__ == "__main__":
    unittest.main()
