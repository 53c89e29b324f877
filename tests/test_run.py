"""Wrapped-command mode: the real binary against a recording server."""

import errno
import hashlib
import os
import random
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import tty
import unittest

from kit import flood
from kit.server import OK, Server, free_port
from kit.tool import (KELVANE, emulated, environ, reports, start,
                      status_field)

ERR = b"error: "


class RunTest(unittest.TestCase):
    def setUp(self):
        self.server = Server()
        self.addCleanup(self.server.close)
        self.url = self.server.url + "/ping/job"
        self.tmp = tempfile.mkdtemp(prefix="kvrun")
        self.addCleanup(shutil.rmtree, self.tmp)

    def path(self, name, text="", mode=0o755):
        p = os.path.join(self.tmp, name)
        with open(p, "w") as f:
            f.write(text)
        os.chmod(p, mode)
        return p

    def run_tool(self, args, **kw):
        p = start(args, self.url, **kw)
        out, err = p.communicate(timeout=60)
        return p.returncode, out, err

    def test_outcomes(self):
        noexec = self.path("noexec", "#!/bin/sh\n", 0o644)
        script = self.path("script", "echo hi\n")
        nf = 'exec: "%s": executable file not found in $PATH'
        cases = [
            # args, stdout, final report (method, suffix, body), error line
            (["true"], b"", ("HEAD", "0", b""), None),
            (["sh", "-c", "printf abc; exit 3"], b"abc",
             ("POST", "3", b"abc"), "exit status 3"),
            (["sh", "-c", "exit 255"], b"", ("HEAD", "255", b""),
             "exit status 255"),
            (["sh", "-c", "echo dying; kill -9 $$"], b"dying\n",
             ("POST", "-1", b"dying\n"), "signal: killed"),
            (["sh", "-c", "kill -34 $$"], b"", ("HEAD", "-1", b""),
             "signal: signal 34"),
            (["kv-no-such-program"], b"", None, nf % "kv-no-such-program"),
            (["--help"], b"", None, nf % "--help"),
            ([noexec], b"", None, "fork/exec %s: permission denied" % noexec),
            ([script], b"", None, "fork/exec %s: exec format error" % script),
            ([self.tmp], b"", None,
             "fork/exec %s: permission denied" % self.tmp),
            (["/kv/nonexistent"], b"", None,
             "fork/exec /kv/nonexistent: no such file or directory"),
            ([""], b"", None, "exec: no command"),
            # No shell: every argument arrives as it was given.
            (["printf", "%s|", "a b", '"q"', "*", "$HOME", ""],
             b'a b|"q"|*|$HOME||', ("POST", "0", b'a b|"q"|*|$HOME||'),
             None),
        ]
        for args, out, final, error in cases:
            with self.subTest(args=args):
                if "kill -34 $$" in args and emulated():
                    self.skipTest("qemu maps the real-time signals onto other "
                                  "numbers of the host's")
                self.server.requests.clear()
                rc, got_out, got_err = self.run_tool(args)
                if final is None:  # never started
                    final = ("POST", "fail", ERR + error.encode())
                method, suffix, body = final
                self.assertEqual(reports(self.server), [
                    ("HEAD", "/ping/job/start", b""),
                    (method, "/ping/job/" + suffix, body)])
                self.assertEqual(got_out, out)
                if error is None:
                    self.assertEqual((rc, got_err), (0, b""))
                else:
                    self.assertEqual((rc, got_err),
                                     (1, ERR + error.encode() + b"\n"))

    def test_relative_path_refused(self):
        # A "true" in the current directory, found through ".", is refused
        # although /usr/bin and /bin hold one too.
        self.path("true", "#!/bin/sh\n")
        msg = (b'exec: "true": cannot run executable found relative to '
               b'current directory')
        for path in (".:/usr/bin:/bin", ":/usr/bin:/bin"):
            with self.subTest(PATH=path):
                self.server.requests.clear()
                rc, out, err = self.run_tool(["true"], cwd=self.tmp,
                                             env={"PATH": path})
                self.assertEqual((rc, out, err), (1, b"", ERR + msg + b"\n"))
                self.assertEqual(reports(self.server), [
                    ("HEAD", "/ping/job/start", b""),
                    ("POST", "/ping/job/fail", ERR + msg)])

    def test_tail_of_long_output(self):
        data = random.Random(3).randbytes(25000)
        with open(self.path("data", mode=0o644), "wb") as f:
            f.write(data)
        rc, out, err = self.run_tool(["cat", "data"], cwd=self.tmp)
        self.assertEqual((rc, err), (0, b""))
        self.assertTrue(out == data, "output not passed through whole")
        self.assertEqual(reports(self.server)[1:],
                         [("POST", "/ping/job/0", data[-10000:])])

    def test_streams_stay_apart(self):
        rc, out, err = self.run_tool(
            ["sh", "-c", "echo out; echo err >&2; printf 'no newline' >&2"])
        self.assertEqual((rc, out, err), (0, b"out\n", b"err\nno newline"))
        # Chunks of the two streams land in the order their relays got them.
        body = reports(self.server)[1][2]
        self.assertIn(body, (b"out\nerr\nno newline", b"err\nno newlineout\n",
                             b"err\nout\nno newline"))

    def test_standard_input(self):
        data = b"first line\n\x00binary\xff and no newline"
        p = start(["cat"], self.url, stdin=subprocess.PIPE)
        out, err = p.communicate(data, timeout=60)
        self.assertEqual((p.returncode, out, err), (0, data, b""))
        self.assertEqual(reports(self.server)[1:],
                         [("POST", "/ping/job/0", data)])

    def test_background_child_delays_final_report(self):
        rc, out, err = self.run_tool(
            ["sh", "-c", "(sleep 1; echo late) & echo early; exit 3"])
        self.assertEqual((rc, out, err),
                         (1, b"early\nlate\n", b"error: exit status 3\n"))
        # The report waited for the child, yet carries the command's status.
        self.assertEqual(reports(self.server)[1:],
                         [("POST", "/ping/job/3", b"early\nlate\n")])

    def test_unreachable_service_gives_two_warnings(self):
        url = "http://127.0.0.1:%d/ping/job" % free_port()
        p = start(["sh", "-c", "echo out; echo err >&2; exit 0"], url)
        out, err = p.communicate(timeout=60)
        self.assertEqual((p.returncode, out), (0, b"out\n"))
        lines = err.split(b"\n")
        self.assertEqual(len(lines), 4, err)
        self.assertEqual(lines[1:], [b"err", lines[2], b""])
        self.assertTrue(lines[0].startswith(
            b'kelvane: warning: ping: Head "%s/start": ' % url.encode()), err)
        self.assertTrue(lines[2].startswith(
            b'kelvane: warning: ping: Post "%s/0": ' % url.encode()), err)

    def test_no_descriptor_leaks_into_the_job(self):
        # Inherited without close-on-exec: passed on. Everything the tool
        # opened itself (pipes, the start report's connection): not.
        r, w = os.pipe()
        self.addCleanup(os.close, r)
        self.addCleanup(os.close, w)
        rc, out, err = self.run_tool(["ls", "/proc/self/fd"], pass_fds=(w,))
        self.assertEqual((rc, err), (0, b""))
        own = min(set(range(3, 100)) - {w})  # the directory ls itself reads
        self.assertEqual(sorted(int(x) for x in out.split()),
                         sorted([0, 1, 2, w, own]))

    @unittest.skipIf(emulated(), "binfmt_misc hands qemu the executable on "
                     "the lowest free descriptor, a closed standard one")
    def test_closed_standard_streams_are_held_by_dev_null(self):
        # Started without fds 0 to 2, the tool must not hand those numbers to
        # a connection of its own, where the job's output would end up.
        job = ("echo out; echo err >&2; "
               "readlink /proc/$PPID/fd/0 /proc/$PPID/fd/1 /proc/$PPID/fd/2"
               " >&2")
        p = subprocess.run(
            ["sh", "-c", 'exec 0<&- 1>&- 2>&-; exec "$0" sh -c "$1"',
             KELVANE, job],
            env=environ(self.url), capture_output=True, timeout=60)
        self.assertEqual((p.returncode, p.stdout, p.stderr), (0, b"", b""))
        (_, start, _), (method, final, body) = reports(self.server)
        self.assertEqual((start, method, final),
                         ("/ping/job/start", "POST", "/ping/job/0"))
        # The two streams are relayed apart, so only the lines are certain.
        self.assertEqual(sorted(body.split(b"\n")),
                         sorted([b"out", b"err"] + [b"/dev/null"] * 3 + [b""]))

    def test_failing_destination(self):
        msg = b"write /dev/stdout: no space left on device"
        with open("/dev/full", "wb") as full:
            rc, out, err = self.run_tool(
                ["sh", "-c", "echo before >&2; echo lost"], stdout=full)
        self.assertEqual((rc, err), (1, b"before\n" + ERR + msg + b"\n"))
        self.assertEqual(reports(self.server), [
            ("HEAD", "/ping/job/start", b""),
            ("POST", "/ping/job/fail", b"before\n" + ERR + msg)])

    def test_every_destination(self):
        # A pipe, a file, a socket, a terminal and /dev/null take spliced
        # bytes; a file opened to append does not, and gets them written.
        # Every one gets every byte, and the report the tail.
        data = random.Random(4).randbytes(300000)
        with open(self.path("data", mode=0o644), "wb") as f:
            f.write(data)

        def collect(fd, into):
            try:
                while chunk := os.read(fd, 1 << 16):
                    into.append(chunk)
            except OSError as e:  # a terminal's end once no one has it open
                if e.errno != errno.EIO:
                    raise
            os.close(fd)

        for kind in ("pipe", "file", "file opened to append", "socket",
                     "terminal", "/dev/null"):
            with self.subTest(destination=kind):
                self.server.requests.clear()
                got, reader = [], None
                path = os.path.join(self.tmp, "out")
                if kind in ("file", "file opened to append"):
                    out = open(path, "ab" if "append" in kind else "wb")
                elif kind == "/dev/null":
                    out = open(os.devnull, "wb")
                else:
                    if kind == "pipe":
                        r, w = os.pipe()
                    elif kind == "socket":
                        r, w = socket.socketpair()
                        r, w = r.detach(), w.detach()
                    else:
                        r, w = os.openpty()
                        tty.setraw(w)  # bytes as they are, no line editing
                    out = os.fdopen(w, "wb")
                    reader = threading.Thread(target=collect, args=(r, got))
                    reader.start()
                with out:
                    p = start(["cat", "data"], self.url, stdout=out,
                              cwd=self.tmp)
                    err = p.communicate(timeout=60)[1]
                if reader:
                    reader.join()
                    passed = b"".join(got)
                elif kind != "/dev/null":
                    with open(path, "rb") as f:
                        passed = f.read()
                    os.remove(path)
                else:
                    passed = data
                self.assertEqual((p.returncode, err), (0, b""))
                self.assertTrue(passed == data, "not passed through whole")
                self.assertEqual(reports(self.server)[1:],
                                 [("POST", "/ping/job/0", data[-10000:])])

    def test_socket_reader_gone(self):
        # A broken socket kills the tool by the broken-pipe signal, as a
        # broken pipe does, when bytes are spliced into it as when written.
        mine, theirs = socket.socketpair()
        with mine, theirs:
            p = start(["sh", "-c", "read x; echo done"], self.url,
                      stdin=subprocess.PIPE, stdout=theirs)
            mine.shutdown(socket.SHUT_RD)
            mine.close()
            _, err = p.communicate(b"go\n", timeout=60)
        self.assertEqual((p.returncode, err), (-signal.SIGPIPE, b""))
        self.assertEqual(reports(self.server),
                         [("HEAD", "/ping/job/start", b"")])

    def test_segfault_with_core_dump(self):
        job = ["sh", "-c", "ulimit -c unlimited; kill -SEGV $$"]
        # Whether the system writes a core depends on its core pattern and
        # limits, so ask it with the same job run directly first.
        probe = subprocess.run(job, cwd=self.tmp)
        cored = probe.returncode == -signal.SIGSEGV and any(
            n.startswith("core") for n in os.listdir(self.tmp))
        rc, out, err = self.run_tool(job, cwd=self.tmp)
        want = b"signal: segmentation fault" + (b" (core dumped)" if cored
                                               else b"")
        self.assertEqual((rc, out, err), (1, b"", ERR + want + b"\n"))
        self.assertEqual(reports(self.server)[1:],
                         [("HEAD", "/ping/job/-1", b"")])
        if not cored:
            self.skipTest("this system writes no core dump here")


class VolumeTest(unittest.TestCase):
    def pass_through(self, blocks):
        """Runs the job writing blocks MB; returns the tool's peak RSS in kB
        as it sends the final report, after all of the output went through."""
        peak = {}

        def handler(req):
            if req.target == "/ping/job/0":
                peak["kb"] = int(status_field(proc.pid, "VmHWM").split()[0])
            return OK

        with Server(handler) as server:
            with start(flood.command(blocks),
                       server.url + "/ping/job") as proc:
                h, n = hashlib.sha256(), 0
                while chunk := proc.stdout.read(1 << 16):
                    h.update(chunk)
                    n += len(chunk)
                err = proc.stderr.read()
            want = hashlib.sha256()
            for b in (flood.block(i) for i in range(blocks)):
                want.update(b)
            self.assertEqual((proc.returncode, err), (0, b""))
            self.assertEqual(n, blocks << 20)
            self.assertEqual(h.hexdigest(), want.hexdigest())
            self.assertEqual(reports(server)[1],
                             ("POST", "/ping/job/0", flood.BLOCK[-10000:]))
        return peak["kb"]

    def test_200mb_with_flat_memory(self):
        small = self.pass_through(1)
        big = self.pass_through(200)
        print("peak RSS: 1 MB job %d kB, 200 MB job %d kB" % (small, big))
        # The tool's memory does not follow the volume.
        self.assertLess(big - small, 8 * 1024)


if __name__ == "__main__":
    unittest.main()
