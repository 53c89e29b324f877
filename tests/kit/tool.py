"""Helpers for the wrapped-command tests: kelvane started as a process of the
test's own under a clean environment, and the reports a Server recorded."""

import os
import subprocess
import time

import kvtest


def start(args, url, env=None, stdin=subprocess.DEVNULL,
          stdout=subprocess.PIPE, stderr=subprocess.PIPE, launcher=(), **kw):
    """Starts kelvane with args, through launcher (a command that ends by
    executing its arguments) when given; kw goes to Popen (cwd, ...)."""
    argv = list(launcher) + [os.path.abspath(kvtest.KELVANE)] + list(args)
    return subprocess.Popen(argv, env=kvtest.environ(url, env), stdin=stdin,
                            stdout=stdout, stderr=stderr, **kw)


def reports(server):
    """(method, target, body) of every request the server got, in order."""
    return [(r.method, r.target, r.body) for r in server.requests]


def wait_for(pred, timeout=20, what="condition"):
    """Polls pred until it returns something true, which it returns."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        v = pred()
        if v:
            return v
        time.sleep(0.01)
    raise AssertionError("timed out waiting for " + what)


def read_file(path):
    """The content of path once it is complete (ends with a newline)."""
    def ready():
        try:
            with open(path) as f:
                s = f.read()
        except FileNotFoundError:
            return None
        return s if s.endswith("\n") else None
    return wait_for(ready, what=path)


def status_field(pid, name):
    """A field of /proc/<pid>/status, such as SigIgn or VmHWM, as text."""
    with open("/proc/%s/status" % pid) as f:
        for line in f:
            k, _, v = line.partition(":")
            if k == name:
                return v.strip()
    return None


def sigset(hexmask):
    """The signal numbers in a SigIgn/SigCgt/SigBlk mask."""
    m = int(hexmask, 16)
    return {n for n in range(1, 65) if m & (1 << (n - 1))}
