"""Name resolution done by the tool itself, against a scripted DNS server.

The whole test process runs in a network and mount namespace of its own
(dnskit.enter), so the DNS server sits on port 53 of an address no other
machine has, the test's own /etc/hosts, /etc/resolv.conf and
/etc/nsswitch.conf stand in for the machine's, and no query can leave."""

import os
import socket
import subprocess
import time
import unittest

from kit import dns as dnskit
from kit import tool
from kit.server import OK, Close, Server

DNS, DNS2, DEAD_DNS = "10.0.0.53", "10.0.0.54", "10.0.0.59"
WEB_A, WEB_B = "10.0.0.1", "10.0.0.2"
RESOLV = "nameserver %s\n" % DNS

files = None


def setUpModule():
    global files
    dnskit.enter()
    for a in (DNS, DNS2, DEAD_DNS, WEB_A, WEB_B):
        dnskit.add_address(a)
    files = dnskit.SystemFiles(resolv=RESOLV)




def failed(url, reason):
    return 'error: ping: Head "%s": %s\n' % (url, reason)


class Sources(unittest.TestCase):
    """The hosts line of nsswitch.conf orders /etc/hosts and DNS."""

    def test_nsswitch_hosts_line(self):
        files.set(hosts="%s both.test files.test\n" % WEB_A, resolv=RESOLV)
        records = {n: [("A", WEB_B)] for n in ("both.test", "dns.test")}
        cases = [
            # nsswitch.conf, name, server reached (None: no such host), DNS
            # asked
            ("hosts: files dns\n", "both.test", WEB_A, False),
            ("hosts: dns files\n", "both.test", WEB_B, True),
            ("hosts: dns files\n", "files.test", WEB_A, True),
            ("hosts: files\n", "dns.test", None, False),
            ("hosts: dns\n", "files.test", None, True),
            ("hosts: files myhostname\n", "dns.test", WEB_B, True),
            ("hosts: files mdns4_minimal [NOTFOUND=return] dns\n",
             "dns.test", WEB_B, True),
            ("hosts: mdns4_minimal [NOTFOUND=return] dns\n", "both.test",
             WEB_B, True),
            ("passwd: files\n", "both.test", WEB_A, False),
            ("", "dns.test", WEB_B, True),
        ]
        with dnskit.DnsServer(DNS, records) as dns, \
                Server(host=WEB_A, port=80) as a, \
                Server(host=WEB_B, port=80) as b:
            for nsswitch, name, server, asks in cases:
                with self.subTest(nsswitch=nsswitch, name=name):
                    files.set(nsswitch=nsswitch)
                    before = (len(dns.asked()), len(a.requests),
                              len(b.requests))
                    url = "http://%s/p" % name
                    code, err, _ = dnskit.ping(url)
                    if server is None:
                        self.assertEqual(
                            err, failed(url, "lookup %s: no such host" % name))
                    else:
                        self.assertEqual((code, err), (0, ""))
                    after = (len(dns.asked()), len(a.requests),
                             len(b.requests))
                    self.assertEqual(after[0] > before[0], asks)
                    self.assertEqual(after[1] > before[1], server == WEB_A)
                    self.assertEqual(after[2] > before[2], server == WEB_B)


class Reasons(unittest.TestCase):
    def setUp(self):
        files.set(nsswitch="hosts: files dns\n", hosts="", resolv=RESOLV)

    def test_a_failed_lookup_names_the_host_and_the_server(self):
        modes = {"servfail.test": "servfail", "refused.test": "refused"}
        cases = [
            ("nx.test", "lookup nx.test: no such host"),
            ("servfail.test",
             "lookup servfail.test on %s:53: server misbehaving" % DNS),
            ("refused.test", "lookup refused.test on %s:53: query refused"
             % DNS),
        ]
        with dnskit.DnsServer(DNS, {}, modes):
            for name, reason in cases:
                with self.subTest(name):
                    url = "http://%s/p" % name
                    code, err, took = dnskit.ping(url)
                    self.assertEqual((code, err), (1, failed(url, reason)))
                    # An answer, even a bad one, ends the lookup at once.
                    self.assertLess(took, 2)

        # Nothing listens where resolv.conf points: the system says so.
        files.set(resolv="nameserver %s\n" % DEAD_DNS)
        url = "http://svc.test/p"
        self.assertEqual(dnskit.ping(url)[:2], (1, failed(
            url, "lookup svc.test on %s:53: connection refused" % DEAD_DNS)))

    def test_a_server_that_fails_hands_over_to_the_next(self):
        files.set(resolv="nameserver %s\nnameserver %s\n" % (DNS, DNS2))
        with dnskit.DnsServer(DNS, {}, {"*": "servfail"}) as first, \
                dnskit.DnsServer(DNS2, {"svc.test": [("A", WEB_A)]}) \
                as second, \
                Server(host=WEB_A, port=80) as web:
            self.assertEqual(dnskit.ping("http://svc.test/p")[:2], (0, ""))
        self.assertTrue(first.asked())
        self.assertTrue(second.asked())
        self.assertEqual(len(web.requests), 1)

    def test_rotate_spreads_lookups_over_the_servers(self):
        # The service closes each connection, so the final report of a
        # wrapped run looks the name up again.
        closing = lambda req: (OK, Close)
        for rotate, final in (("", DNS), ("options rotate\n", DNS2)):
            with self.subTest(rotate=rotate):
                files.set(resolv="nameserver %s\nnameserver %s\n%s"
                          % (DNS, DNS2, rotate))
                records = {"svc.test": [("A", WEB_A)]}
                with dnskit.DnsServer(DNS, records) as first, \
                        dnskit.DnsServer(DNS2, records) as second, \
                        Server(closing, host=WEB_A, port=80) as web:
                    r = tool.run(["true"], url="http://svc.test/p")
                self.assertEqual((r.returncode, r.stderr), (0, b""))
                self.assertEqual(len(web.requests), 2)
                self.assertEqual(len(first.asked()), 2 if rotate else 4)
                self.assertEqual(len(second.asked()), 2 if rotate else 0)

    def test_server_timeout_within_the_report_limit(self):
        files.set(resolv=RESOLV + "options timeout:1 attempts:1\n")
        url = "http://svc.test/p"
        with dnskit.DnsServer(DNS, {}, {"*": "silent"}):
            code, err, took = dnskit.ping(url)
        self.assertEqual(err, failed(
            url, "lookup svc.test on %s:53: timeout" % DNS))
        # c-ares's own timeout, not the report's 10 s.
        self.assertTrue(0.9 <= took < 5, took)

    def test_proxy_host_is_resolved_by_the_tool_too(self):
        url = "http://svc.test/p"
        env = {"HTTP_PROXY": "http://proxy.test:3128"}
        with dnskit.DnsServer(DNS, {}) as dns:
            self.assertEqual(dnskit.ping(url, env)[:2], (1, failed(
                url, "proxy http://proxy.test:3128: lookup proxy.test: no "
                "such host")))
        self.assertEqual({q[1] for q in dns.asked()}, {"proxy.test"})


class Dns(unittest.TestCase):
    def setUp(self):
        files.set(nsswitch="hosts: dns\n", hosts="", resolv=RESOLV)

    def test_search_list_and_ndots(self):
        records = {name: [("A", WEB_A)] for name in (
            "svc.b.test", "svc.sub.a.test", "svc.test", "svc.home.test")}
        cases = [
            # resolv.conf lines, name, names asked (A only), reached
            ("search a.test b.test", "svc", ["svc.a.test", "svc.b.test"],
             True),
            # Without a search list, the domain of the host's name.
            ("", "svc", ["svc.home.test"], True),
            ("search a.test b.test", "svc.sub", ["svc.sub", "svc.sub.a.test"],
             True),
            ("search a.test b.test\noptions ndots:2", "svc.sub",
             ["svc.sub.a.test"], True),
            ("domain a.test", "svc.test.", ["svc.test"], True),
            ("search a.test b.test", "gone",
             ["gone.a.test", "gone.b.test", "gone"], False),
            ("", "gone", ["gone.home.test", "gone"], False),
        ]
        with dnskit.DnsServer(DNS, records) as dns, \
                Server(host=WEB_A, port=80):
            socket.sethostname("box.home.test")
            self.addCleanup(socket.sethostname, "dnskit")
            for conf, name, asked, reached in cases:
                with self.subTest(conf=conf, name=name):
                    files.set(resolv=RESOLV + conf + "\n")
                    before = len(dns.asked())
                    code, err, _ = dnskit.ping("http://%s/p" % name)
                    self.assertEqual(code, 0 if reached else 1, err)
                    self.assertEqual(
                        [q[1] for q in dns.asked()[before:] if q[2] == "A"],
                        asked)

    def test_environment_changes_nothing(self):
        # A second server would get queries if "rotate" took effect.
        files.set(resolv=RESOLV + "nameserver %s\nsearch a.test\n" % DNS2)
        with open(os.path.join(files.dir, "aliases"), "w") as f:
            f.write("svc other.test\n")
        records = {"svc.sub.a.test": [("A", WEB_A)]}
        variables = {
            "LOCALDOMAIN": "b.test",
            "RES_OPTIONS": "ndots:5 attempts:5 timeout:30 rotate use-vc",
            "HOSTALIASES": os.path.join(files.dir, "aliases"),
        }
        asked = []
        with dnskit.DnsServer(DNS, records) as dns, \
                dnskit.DnsServer(DNS2, records) as dns2, \
                Server(host=WEB_A, port=80) as web:
            for env in ({}, variables):
                with self.subTest(env=env):
                    before = len(dns.asked())
                    self.assertEqual(dnskit.ping("http://svc.sub/p", env)[:2],
                                     (0, ""))
                    asked.append(sorted(dns.asked()[before:]))
        self.assertEqual(asked[0], asked[1])
        self.assertEqual(asked[0], sorted([
            ("udp", "svc.sub", "A"), ("udp", "svc.sub", "AAAA"),
            ("udp", "svc.sub.a.test", "A"),
            ("udp", "svc.sub.a.test", "AAAA")]))
        self.assertEqual(len(web.requests), 2)
        self.assertEqual(dns2.asked(), [])

    def test_truncated_answer_is_asked_again_over_tcp(self):
        records = {"big.test": [("A", WEB_A)]}
        with dnskit.DnsServer(DNS, records, {"big.test": "truncate"}) as dns, \
                Server(host=WEB_A, port=80) as web:
            self.assertEqual(dnskit.ping("http://big.test/p")[:2], (0, ""))
        self.assertEqual(sorted(dns.asked()), [
            ("tcp", "big.test", "A"), ("tcp", "big.test", "AAAA"),
            ("udp", "big.test", "A"), ("udp", "big.test", "AAAA")])
        self.assertEqual(len(web.requests), 1)

    def test_options_change_how_it_asks(self):
        records = {"svc.test": [("A", WEB_A)]}
        cases = [
            ("", {("udp", "A"), ("udp", "AAAA")}),
            ("options use-vc", {("tcp", "A"), ("tcp", "AAAA")}),
            ("options single-request", {("udp", "A"), ("udp", "AAAA")}),
        ]
        with Server(host=WEB_A, port=80):
            for conf, asked in cases:
                with self.subTest(conf):
                    files.set(resolv=RESOLV + conf + "\n")
                    # A answers slowly: asked one after the other, AAAA
                    # comes only after it.
                    with dnskit.DnsServer(DNS, records,
                                          {"svc.test": ("slow", 0.3)}) as dns:
                        self.assertEqual(dnskit.ping("http://svc.test/p")[:2],
                                         (0, ""))
                    self.assertEqual({(q[0], q[2]) for q in dns.asked()},
                                     asked)
                    gap = abs(dns.times[1] - dns.times[0])
                    if "single-request" in conf:
                        self.assertGreaterEqual(gap, 0.3)
                    else:
                        self.assertLess(gap, 0.3)

    @unittest.skipIf(tool.emulated(), "under qemu the supervision's code is "
                     "translated as it first runs, which on a busy machine "
                     "takes more than the half second these bounds leave")
    def test_silent_server_and_a_one_second_limit(self):
        url = "http://svc.test/p"
        env = {"KELVANE_PING_TIMEOUT_MS": "1000"}
        reason = ("lookup svc.test on %s:53: timeout (client time limit "
                  "exceeded while awaiting headers)" % DNS)
        base = dnskit.startup()
        with dnskit.DnsServer(DNS, {}, {"*": "silent"}):
            code, err, took = dnskit.ping(url, env)
            self.assertEqual((code, err), (1, failed(url, reason)))
            self.assertLess(took, base + 1.5)

            # The wrapped job starts once the start report has given up.
            t0 = time.monotonic()
            p = tool.start(["echo", "started"], url, env)
            line = p.stdout.readline()
            started = time.monotonic() - t0
            _, err = p.communicate(timeout=30)
        self.assertEqual(line, b"started\n")
        self.assertLess(started, base + 1.5)
        self.assertEqual(p.returncode, 0)
        self.assertEqual(err.decode().splitlines(), [
            'kelvane: warning: ping: %s "%s/%s": %s'
            % (method, url, path, reason)
            for method, path in (("Head", "start"), ("Post", "0"))])


class Reload(unittest.TestCase):
    def test_changed_files_are_used_by_the_final_report(self):
        """Two wrapped runs side by side change the files after their
        start reports: one's host moves in /etc/hosts, which the final
        report follows; the other's resolv.conf, with no-reload, points to
        another name server, which the final report ignores."""
        files.set(nsswitch="hosts: files dns\n",
                  hosts="%s file.test\n" % WEB_A,
                  resolv=RESOLV + "options no-reload\n")
        go = os.path.join(files.dir, "go")
        change = ('while [ ! -e %s ]; do sleep 0.05; done; %s; sleep 5.3'
                  % (go, "%s"))
        runs = [
            ("http://file.test/p",
             "printf '%s file.test\\n' >/etc/hosts" % WEB_B),
            ("http://dns.test/p", "printf 'nameserver %s\\n' >/etc/resolv.conf"
             % DNS2),
        ]
        # Each server closes its connections, so the final report dials.
        closing = lambda req: (OK, Close)
        with dnskit.DnsServer(DNS, {"dns.test": [("A", WEB_A)]}) as dns, \
                dnskit.DnsServer(DNS2, {"dns.test": [("A", WEB_B)]}) as dns2, \
                Server(closing, host=WEB_A, port=80) as a, \
                Server(closing, host=WEB_B, port=80) as b:
            procs = [tool.start(["sh", "-c", change % cmd], url)
                     for url, cmd in runs]
            tool.wait_for(lambda: len(a.requests) == 2, what="start reports")
            open(go, "w").close()
            for p in procs:
                self.assertEqual(p.communicate(timeout=30), (b"", b""))
        self.assertEqual(sorted(r.target for r in a.requests),
                         ["/p/0", "/p/start", "/p/start"])
        self.assertEqual([r.target for r in b.requests], ["/p/0"])
        self.assertEqual(dns2.asked(), [])
        self.assertEqual(len(dns.asked()), 4)  # A and AAAA, twice


class NoCLibrary(unittest.TestCase):
    def test_nothing_resolves_through_the_c_library(self):
        """The C library's resolver leaves marks: it reads /etc/host.conf
        and /etc/gai.conf and asks nscd. The tool reads its three files once
        itself, and c-ares reads none of them again."""
        files.set(nsswitch="hosts: files dns\n", hosts="",
                  resolv=RESOLV + "search a.test\n")
        trace = os.path.join(files.dir, "trace")
        with dnskit.DnsServer(DNS, {"svc.a.test": [("A", WEB_A)]}), \
                Server(host=WEB_A, port=80) as web:
            r = subprocess.run(
                ["strace", "-f", "-qq", "-o", trace, "-e",
                 "trace=open,openat,connect", tool.KELVANE, "true"],
                env=tool.environ("http://svc/p", {
                    # LeakSanitizer cannot work under ptrace.
                    "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") +
                    ":detect_leaks=0"}),
                capture_output=True, timeout=60)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertEqual(len(web.requests), 2)
        with open(trace) as f:
            calls = f.read()
        for mark in ("/etc/host.conf", "/etc/gai.conf", "nscd"):
            self.assertNotIn(mark, calls)
        self.assertEqual(calls.count('"/etc/resolv.conf"'), 1)
        for name in ("nsswitch.conf", "hosts"):
            self.assertEqual(calls.count('"/etc/%s"' % name), 1, name)


if __name__ == "__main__":
    unittest.main()
