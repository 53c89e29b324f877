"""The binaries under test: kelvane and pingcall started under a clean
environment, their outcomes, the reports a Server recorded, and facts read
from /proc while they run."""

import os
import platform
import struct
import subprocess
import time

_BUILD = os.path.join(os.path.dirname(__file__), "..", "..", "build")
# Absolute, so that a test may start them from any directory.
KELVANE = os.path.abspath(os.environ.get("KELVANE_BIN") or
                          os.path.join(_BUILD, "kelvane"))
PINGCALL = os.path.abspath(os.environ.get("PINGCALL_BIN") or
                           os.path.join(_BUILD, "pingcall"))

# The home page inside it is a build setting, which the build hands on.
USER_AGENT = "kelvane (+%s)" % os.environ.get("KELVANE_HOMEPAGE",
                                              "https://kelvane.example/")
# The header as kelvane writes it on an HTTP/1.1 connection.
USER_AGENT_HEADER = b"User-Agent: %s\r\n" % USER_AGENT.encode()


def sanitized(path=KELVANE):
    """Whether the binary at path was built with AddressSanitizer."""
    with open(path, "rb") as f:
        return b"__asan_init" in f.read()


def linked_statically(path=KELVANE):
    """Whether the ELF binary at path has no program interpreter, so that no
    dynamic loader takes part."""
    with open(path, "rb") as f:
        head = f.read(64)
        phoff, = struct.unpack_from("<Q", head, 32)
        phentsize, phnum = struct.unpack_from("<HH", head, 54)
        for i in range(phnum):
            f.seek(phoff + i * phentsize)
            if struct.unpack("<I", f.read(4))[0] == 3:  # PT_INTERP
                return False
    return True


# ELF machine numbers of the machines the tool is built for.
_ELF_MACHINE = {"x86_64": 62, "aarch64": 183}


def emulated(path=KELVANE):
    """Whether the binary at path is built for another machine than this
    one, so that an emulator (qemu-user, through binfmt_misc) runs it. The
    emulator's own handling of signals and descriptors then shows in a few
    cases, which skip. False while there is no binary yet."""
    try:
        with open(path, "rb") as f:
            machine, = struct.unpack_from("<H", f.read(20), 18)
    except FileNotFoundError:
        return False
    return machine != _ELF_MACHINE.get(platform.machine(), machine)


def environ(url=None, env=None):
    """A clean environment for kelvane: PATH, the sanitizer settings,
    KELVANE_PING_URL when url is given, and env (None values remove)."""
    e = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    for k in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
        if k in os.environ:
            e[k] = os.environ[k]
    if url is not None:
        e["KELVANE_PING_URL"] = url
    for k, v in (env or {}).items():
        if v is None:
            e.pop(k, None)
        else:
            e[k] = v
    return e


def run(args=(), url=None, env=None, stdin=subprocess.DEVNULL, timeout=60):
    """Runs kelvane with args under environ(url, env); returns the
    CompletedProcess with bytes output."""
    return subprocess.run([KELVANE] + list(args), env=environ(url, env),
                          stdin=stdin, capture_output=True, timeout=timeout)


def outcome(url, env=None, args=(), timeout=60):
    """Runs kelvane; returns its exit status and standard error as text."""
    r = run(args, url=url, env=env, timeout=timeout)
    return r.returncode, r.stderr.decode("utf-8", "replace")


def failed(reason):
    """The outcome of a single ping whose report failed for reason."""
    return (1, "error: ping: " + reason + "\n")


def start(args, url, env=None, stdin=subprocess.DEVNULL,
          stdout=subprocess.PIPE, stderr=subprocess.PIPE, launcher=(), **kw):
    """Starts kelvane with args under environ(url, env), through launcher (a
    command that ends by executing its arguments) when given; kw goes to
    Popen (cwd, pass_fds, ...)."""
    return subprocess.Popen(list(launcher) + [KELVANE] + list(args),
                            env=environ(url, env), stdin=stdin,
                            stdout=stdout, stderr=stderr, **kw)


def call(op, purl, *status, body=None, fail_after=None, timeout_ms=None,
         env=None):
    """Calls one report operation of the library through pingcall. body is
    bytes for a body source (None: absent); fail_after makes the source fail
    after that many bytes; env adds to the test's own environment. Returns
    (exit status, message)."""
    args = [PINGCALL]
    if timeout_ms is not None:
        args += ["-t", str(timeout_ms)]
    if fail_after is not None:
        args += ["-e", str(fail_after)]
    elif body is not None:
        args += ["-b"]
    args += [op, purl] + [str(s) for s in status]
    r = subprocess.run(args, input=body or b"", capture_output=True,
                       timeout=60, env=dict(os.environ, **(env or {})))
    return r.returncode, r.stdout.decode("utf-8", "replace")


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
