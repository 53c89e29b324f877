"""How kelvane meets signals, and the signal state its job starts with."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

from kit.server import OK, Server
from kit.tool import (emulated, read_file, reports, sigset, start,
                      status_field)

# Executes its arguments from the fourth on with the signals of the first
# (comma-separated numbers) blocked and those of the second ignored, every
# other one at its default: Python itself ignores SIGPIPE and SIGXFSZ.
LAUNCH = """
import os, signal, sys
block, ignore = ([int(x) for x in a.split(",") if x] for a in sys.argv[1:3])
for s in (signal.SIGPIPE, signal.SIGXFSZ):
    signal.signal(s, signal.SIG_DFL)
for s in ignore:
    signal.signal(s, signal.SIG_IGN)
signal.pthread_sigmask(signal.SIG_BLOCK, block)
os.execv(sys.argv[3], sys.argv[3:])
"""


def launcher(block=(), ignore=()):
    return [sys.executable, "-c", LAUNCH, ",".join(map(str, block)),
            ",".join(map(str, ignore))]


CAUGHT = {signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM, signal.SIGXCPU,
          signal.SIGXFSZ, signal.SIGVTALRM, signal.SIGPROF, signal.SIGIO,
          signal.SIGPWR, signal.SIGWINCH, signal.SIGURG, signal.SIGCHLD} | \
    set(range(35, 65))
START = ("HEAD", "/ping/job/start", b"")


class SignalTest(unittest.TestCase):
    def setUp(self):
        self.server = Server()
        self.addCleanup(self.server.close)
        self.url = self.server.url + "/ping/job"
        self.tmp = tempfile.mkdtemp(prefix="kvsig")
        self.addCleanup(shutil.rmtree, self.tmp)
        self.jobs = 0

    def start_job(self, block=(), ignore=()):
        """Starts kelvane with a job that writes its pid, then waits for a
        line on its input and prints "done". Returns (tool, job pid)."""
        self.server.requests.clear()
        self.jobs += 1
        pidfile = os.path.join(self.tmp, "pid%d" % self.jobs)
        tool = start(["sh", "-c", 'echo $$ >%s; read line; echo done' %
                      pidfile], self.url, stdin=subprocess.PIPE,
                     launcher=launcher(block, ignore))
        job = int(read_file(pidfile))
        return tool, job

    def ended(self, tool):
        """Waits for the tool alone: its job's input stays open, so the job
        goes on. Returns (status, stdout, stderr)."""
        tool.wait(timeout=60)
        out, err = tool.stdout.read(), tool.stderr.read()
        tool.stdout.close()
        tool.stderr.close()
        return tool.returncode, out, err

    def stop_job(self, tool, job):
        """Ends a job whose tool is gone: it is no child of ours."""
        os.kill(job, 0)  # still running after its tool ended
        os.kill(job, signal.SIGKILL)
        tool.stdin.close()

    def test_hangup_interrupt_terminate_end_the_tool_at_once(self):
        for sig in (signal.SIGHUP, signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig.name):
                tool, job = self.start_job()
                os.kill(tool.pid, sig)
                self.assertEqual(self.ended(tool), (-sig, b"", b""))
                self.assertEqual(reports(self.server), [START])
                self.stop_job(tool, job)

    @unittest.skipIf(emulated(), "qemu puts a handler of its own on every "
                     "signal that ends a process: one ignored when the tool "
                     "started is no longer ignored in the command")
    def test_terminate_ends_the_tool_even_when_ignored_at_start(self):
        ignored = (signal.SIGHUP, signal.SIGINT, signal.SIGTERM)
        # The job starts with terminate at its default; hang-up and
        # interrupt stay ignored for it as for the tool.
        tool = start(["cat", "/proc/self/status"], self.url,
                     launcher=launcher(ignore=ignored))
        out, err = tool.communicate(timeout=60)
        self.assertEqual((tool.returncode, err), (0, b""))
        job = {k: sigset(v.strip()) for k, _, v in
               (l.partition(":") for l in out.decode().splitlines())
               if k in ("SigIgn", "SigCgt")}
        self.assertEqual(job, {"SigIgn": {signal.SIGHUP, signal.SIGINT},
                               "SigCgt": set()})

        tool, job = self.start_job(ignore=ignored)
        self.assertEqual(sigset(status_field(tool.pid, "SigIgn")),
                         {signal.SIGHUP, signal.SIGINT})
        self.assertIn(signal.SIGTERM,
                      sigset(status_field(tool.pid, "SigCgt")))
        os.kill(tool.pid, signal.SIGHUP)
        os.kill(tool.pid, signal.SIGINT)
        os.kill(tool.pid, signal.SIGTERM)
        self.assertEqual(self.ended(tool), (-signal.SIGTERM, b"", b""))
        self.assertEqual(reports(self.server), [START])
        self.stop_job(tool, job)

    def test_quit_ends_the_tool_with_status_2(self):
        tool, job = self.start_job()
        os.kill(tool.pid, signal.SIGQUIT)
        self.assertEqual(self.ended(tool), (2, b"", b"SIGQUIT: quit\n"))
        self.assertEqual(reports(self.server), [START])
        self.stop_job(tool, job)

    @unittest.skipIf(emulated(), "qemu maps the real-time signals onto "
                     "other numbers of the host's and keeps some for itself")
    def test_ignored_and_caught_signals_change_nothing(self):
        ignored = (signal.SIGHUP, signal.SIGINT)
        tool, job = self.start_job(ignore=ignored)
        for sig in sorted(CAUGHT) + list(ignored):
            os.kill(tool.pid, sig)
        out, err = tool.communicate(b"go\n", timeout=60)
        self.assertEqual((tool.returncode, out, err), (0, b"done\n", b""))
        self.assertEqual(reports(self.server),
                         [START, ("POST", "/ping/job/0", b"done\n")])

    def test_broken_pipe_on_own_stdout(self):
        msg = b"error: write /dev/stdout: broken pipe"
        for ignored in (False, True):
            with self.subTest(ignored_at_start=ignored):
                tool, job = self.start_job(
                    ignore=[signal.SIGPIPE] if ignored else [])
                tool.stdout.close()  # the reader of the tool's output goes
                tool.stdin.write(b"go\n")
                tool.stdin.close()
                err = tool.stderr.read()
                tool.wait(timeout=60)
                tool.stderr.close()
                if ignored:
                    # The write just fails: a relay error, as the job
                    # exited with 0.
                    self.assertEqual((tool.returncode, err), (1, msg + b"\n"))
                    self.assertEqual(reports(self.server),
                                     [START, ("POST", "/ping/job/fail", msg)])
                else:
                    self.assertEqual((tool.returncode, err),
                                     (-signal.SIGPIPE, b""))
                    self.assertEqual(reports(self.server), [START])

    @unittest.skipIf(emulated(), "qemu puts a handler of its own on every "
                     "signal that ends a process: one ignored when the tool "
                     "started is no longer ignored in the command")
    def test_dispositions(self):
        block = {signal.SIGUSR1, 40}
        ignore = {signal.SIGHUP, signal.SIGPIPE, signal.SIGUSR2}
        tool_state = {}

        def handler(req):
            if req.target == "/ping/job/0":
                tool_state.update({k: sigset(status_field(tool.pid, k))
                                   for k in ("SigBlk", "SigIgn", "SigCgt")})
            return OK

        self.server.handler = handler
        tool = start(["cat", "/proc/self/status"], self.url,
                     launcher=launcher(block, ignore))
        out, err = tool.communicate(timeout=60)
        self.assertEqual((tool.returncode, err), (0, b""))
        job = {}
        for line in out.decode().splitlines():
            k, _, v = line.partition(":")
            if k in ("SigBlk", "SigIgn", "SigCgt"):
                job[k] = sigset(v.strip())
        # The job: the mask the tool started with, the ignored signals it
        # inherited, except those the tool catches, and no handler.
        self.assertEqual(job, {"SigBlk": block,
                               "SigIgn": {signal.SIGHUP, signal.SIGPIPE},
                               "SigCgt": set()})
        # The tool: catches its set and quit (sanitizers may add their own),
        # ignores what it inherited, and leaves the mask alone.
        self.assertEqual(tool_state["SigBlk"], block)
        self.assertEqual(tool_state["SigIgn"],
                         {signal.SIGHUP, signal.SIGPIPE})
        self.assertLessEqual(CAUGHT | {signal.SIGQUIT}, tool_state["SigCgt"])
        self.assertFalse(tool_state["SigCgt"] & {
            signal.SIGHUP, signal.SIGINT, signal.SIGTERM, signal.SIGPIPE})


if __name__ == "__main__":
    unittest.main()
