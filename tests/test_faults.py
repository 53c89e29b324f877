"""Faults against the real binary and real servers on loopback: a service
that breaks off, garbles or drags its answer, a connection kept from the
start report that goes stale, a job that closes its input early, too few
descriptors, a flood of output while the service is down. Every fault ends
in its exact message, and every byte the job wrote reaches its
destination."""

import random
import resource
import socket
import struct
import subprocess
import threading
import time
import unittest

from kit import flood, server, tool
from kit.tool import reports, start

JOB = ["sh", "-c", "echo out; echo err >&2; exit 0"]


class Faulty(server.Listener):
    """A service that reads each request's line, records it, and then meets
    the connection with fault(sock, bytes read so far). The connection ends
    after that unless fault returns True: the next request is read then."""

    def __init__(self, fault):
        self.fault = fault
        self.lines = []
        super().__init__()
        self.url = "http://127.0.0.1:%d" % self.port

    def serve(self, s, n):
        while True:
            buf = b""
            while b"\r\n" not in buf:
                data = s.recv(65536)
                if not data:
                    return
                buf += data
            self.lines.append(buf.split(b"\r\n")[0].decode())
            if not self.fault(s, buf):
                return


def rest_of_request(s, buf):
    raw, _ = server.read_request(s, buf)
    return server.Request(raw, 0)


def close_after_request_line(s, buf):
    pass


def reset_in_header(s, buf):
    rest_of_request(s, buf)
    s.sendall(b"HTTP/1.1 200 OK\r\nContent-Le")
    time.sleep(0.1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))


def garbage(s, buf):
    rest_of_request(s, buf)
    # A moment later, as over a network: libcurl 8 reads at once after
    # sending, and quotes of a line it refuses need it to arrive after that.
    time.sleep(0.1)
    s.sendall(b"\xff\xfe\x00garbled\r\n" + random.Random(1).randbytes(4096) +
              b"\r\n\r\n")


def header_block_1mb(s, buf):
    rest_of_request(s, buf)
    s.sendall(b"HTTP/1.1 200 OK\r\n" +
              b"".join(b"X-Pad-%d: %s\r\n" % (i, b"x" * 1000)
                       for i in range(1000)) + b"Content-Length: 0\r\n\r\n")
    time.sleep(0.5)


def header_line_1mb(s, buf):
    rest_of_request(s, buf)
    s.sendall(b"HTTP/1.1 200 OK\r\nX-Big: " + b"x" * (1 << 20) +
              b"\r\nContent-Length: 0\r\n\r\n")
    time.sleep(0.5)


def trickle(s, buf):
    rest_of_request(s, buf)
    for c in b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n":
        s.sendall(bytes([c]))
        time.sleep(0.2)


def gigabyte_body(sent):
    """A fault that follows a POST's answer by a body of 1 GB, as fast as
    the socket takes it, and counts the megabytes that went out in sent."""
    def fault(s, buf):
        if rest_of_request(s, buf).method == "HEAD":
            s.sendall(server.OK)
            return True
        s.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 1073741824\r\n\r\n")
        chunk = b"z" * (1 << 20)
        for _ in range(1024):
            s.sendall(chunk)
            sent.append(1)
    return fault


class ServiceFaults(unittest.TestCase):
    def test_each_fault_is_one_warning_and_the_job_goes_on(self):
        prefix = 'kelvane: warning: ping: %s "%s/p/%s": '
        cases = [
            (close_after_request_line,
             "connection closed by server before response"),
            (reset_in_header, "read: connection reset by peer"),
            (garbage, r'malformed HTTP response "\xff\xfe\x00garbled"'),
            (header_block_1mb, "response header longer than 307200 bytes"),
            (header_line_1mb, "response header line longer than 102400 "
                              "bytes"),
            (trickle, "timeout (client time limit exceeded while awaiting "
                      "headers)"),
        ]
        for fault, reason in cases:
            with self.subTest(fault.__name__), Faulty(fault) as srv:
                t0 = time.monotonic()
                r = tool.run(JOB, url=srv.url + "/p",
                               env={"KELVANE_PING_TIMEOUT_MS": "1000"})
                took = time.monotonic() - t0
                self.assertEqual((r.returncode, r.stdout), (0, b"out\n"))
                lines = r.stderr.decode().split("\n")
                self.assertEqual(lines[1:3], ["err", lines[2]])
                for line, (method, suffix) in zip(
                        (lines[0], lines[2]), [("Head", "start"), ("Post", "0")]):
                    want = prefix % (method, srv.url, suffix) + reason
                    self.assertEqual(line, want)
                self.assertEqual(srv.lines, ["HEAD /p/start HTTP/1.1",
                                             "POST /p/0 HTTP/1.1"])
                # Two reports, each bounded by the one-second limit.
                self.assertLess(took, 4)

    def test_body_of_a_gigabyte_is_never_read(self):
        sent = []
        with Faulty(gigabyte_body(sent)) as srv:
            t0 = time.monotonic()
            r = tool.run(JOB, url=srv.url + "/p")
            took = time.monotonic() - t0
        # The tool hung up after the header: the rest found nobody.
        self.assertLess(len(sent), 64)
        self.assertEqual((r.returncode, r.stdout, r.stderr),
                         (0, b"out\n", b"err\n"))
        self.assertEqual(srv.lines, ["HEAD /p/start HTTP/1.1",
                                     "POST /p/0 HTTP/1.1"])
        self.assertLess(took, 5)

    def test_kept_connection_gone_stale_during_the_job(self):
        # The service drops the start report's connection while the job
        # runs: the final report goes out on a new one and arrives.
        def handler(req):
            if req.target.endswith("/start"):
                return server.OK, server.Close
            return server.OK
        with server.Server(handler) as srv:
            r = tool.run(["sh", "-c", "sleep 0.5; echo done"],
                           url=srv.url + "/p")
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, b"done\n", b""))
        self.assertEqual([(q.conn, q.method, q.target) for q in srv.requests],
                         [(1, "HEAD", "/p/start"), (2, "POST", "/p/0")])


class JobAndProcessFaults(unittest.TestCase):
    def setUp(self):
        self.server = server.Server()
        self.addCleanup(self.server.close)
        self.url = self.server.url + "/p"

    def test_job_closes_its_input_early(self):
        # The job takes 5 bytes of a long input and ends; the tool reads
        # none of it itself, so it neither blocks nor dies on the rest.
        p = start(["head", "-c", "5"], self.url, stdin=subprocess.PIPE)
        broken = []

        def feed():
            try:
                for _ in range(1000):
                    p.stdin.write(b"x" * 65536)
                p.stdin.close()
            except BrokenPipeError:
                broken.append(True)
        t = threading.Thread(target=feed)
        t.start()
        out, err = p.stdout.read(), p.stderr.read()
        p.wait(timeout=60)
        t.join(timeout=60)
        self.assertEqual((p.returncode, out, err), (0, b"xxxxx", b""))
        self.assertEqual(broken, [True])
        self.assertEqual(reports(self.server)[1:],
                         [("POST", "/p/0", b"xxxxx")])

    def test_few_free_descriptors(self):
        if tool.sanitized():
            self.skipTest("a sanitizer opens descriptors of its own")
        msg = b"error: pipe2: too many open files"
        cases = [
            # Enough for the reports, not for the job's pipes.
            (8, 1, b"", msg + b"\n", [("POST", "/p/fail", msg)], None),
            # Nothing orders the two streams in the captured output.
            (16, 0, b"out\n", b"err\n", [("POST", "/p/0", b"out\nerr\n")],
             [("POST", "/p/0", b"err\nout\n")]),
        ]
        for limit, code, out, err, final, other in cases:
            with self.subTest(limit=limit):
                self.server.requests.clear()

                def lower():
                    resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))
                p = start(JOB, self.url, preexec_fn=lower)
                got_out, got_err = p.communicate(timeout=60)
                self.assertEqual((p.returncode, got_out, got_err),
                                 (code, out, err))
                self.assertIn(reports(self.server),
                              [[("HEAD", "/p/start", b"")] + f
                               for f in (final, other) if f])

    def test_a_report_received_is_never_undone_by_little_memory(self):
        """Under address-space limits from too small to load the tool to
        plenty: whenever the service received the report, the tool ends
        with status 0, never killed by a signal after the fact."""
        if tool.sanitized():
            self.skipTest("a sanitizer reserves more address space than this")
        if tool.emulated():
            self.skipTest("qemu reserves more address space than this")
        received = 0
        for mib in range(4, 65):
            with self.subTest(mib=mib):
                self.server.requests.clear()

                def lower(limit=mib << 20):
                    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
                p = start([], self.url, preexec_fn=lower)
                _, err = p.communicate(timeout=60)
                if reports(self.server):
                    received += 1
                    self.assertEqual((p.returncode, err), (0, b""))
        self.assertGreater(received, 0)


class Flood(unittest.TestCase):
    def test_gibibyte_while_the_service_is_down(self):
        url = "http://127.0.0.1:%d/p" % server.free_port()
        p = start(flood.command(1024), url)
        blocks = 0
        while True:
            b = p.stdout.read(1 << 20)
            if not b:
                break
            self.assertTrue(b == flood.block(blocks),
                            "block %d differs" % blocks)
            blocks += 1
        err = p.stderr.read().decode()
        p.wait(timeout=60)
        self.assertEqual((p.returncode, blocks), (0, 1024))
        reason = "connect to 127.0.0.1:%s: connection refused" % url.split(
            ":")[2].split("/")[0]
        self.assertEqual(err.splitlines(), [
            'kelvane: warning: ping: Head "%s/start": %s' % (url, reason),
            'kelvane: warning: ping: Post "%s/0": %s' % (url, reason)])


if __name__ == "__main__":
    unittest.main()
