"""Connection set-up done by the tool itself: the addresses of a name in
RFC 6724 order, the other family 300 ms later, an equal share of the time
per address, and a socks5 proxy sent the address the tool resolved. Runs in
a network and mount namespace of its own (dnskit.enter)."""

import unittest

from kit import dns as dnskit
from kit import tool
from kit.proxy import Socks5
from kit.server import Blackhole, Server

ADDRS = ("10.0.0.10", "fd00::10", "10.0.0.11", "2001:db8::11", "10.0.0.12",
         "10.0.0.13", "10.0.0.20")

files = None


def setUpModule():
    global files
    dnskit.enter()
    for a in ADDRS:
        dnskit.add_address(a)
    files = dnskit.SystemFiles(nsswitch="hosts: files\n")


class Dial(unittest.TestCase):
    def test_other_family_when_the_preferred_one_does_not_answer(self):
        # IPv4 goes before a unique local IPv6 address, a global IPv6
        # address before IPv4, whatever the order in the file.
        cases = [
            ("fd00::10 dual.test\n10.0.0.10 dual.test\n", "10.0.0.10",
             "fd00::10"),
            ("10.0.0.11 dual.test\n2001:db8::11 dual.test\n", "2001:db8::11",
             "10.0.0.11"),
        ]
        for hosts, silent, answering in cases:
            with self.subTest(silent=silent):
                files.set(hosts=hosts)
                with Blackhole(silent, 80), \
                        Server(host=answering, port=80) as srv:
                    code, err, took = dnskit.ping("http://dual.test/p")
                self.assertEqual((code, err), (0, ""))
                self.assertEqual(len(srv.requests), 1)
                # The preferred address had its 300 ms, not its share of
                # the 10 s.
                self.assertTrue(0.3 <= took < 5, took)

    def test_each_address_gets_an_equal_share_but_at_least_two_seconds(self):
        # A 3 s limit for two addresses would give 1.5 s each; the whole of
        # it would leave none for the second.
        files.set(hosts="10.0.0.12 two.test\n10.0.0.13 two.test\n")
        with Blackhole("10.0.0.12", 80), Server(host="10.0.0.13", port=80) as srv:
            code, err, took = dnskit.ping("http://two.test/p",
                                   {"KELVANE_PING_TIMEOUT_MS": "3000"})
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(len(srv.requests), 1)
        self.assertGreaterEqual(took, 2)

    def test_an_address_that_never_answers_and_the_time_limit(self):
        files.set(hosts="10.0.0.12 svc.test\n")
        url = "http://svc.test/p"
        base = dnskit.startup()
        with Blackhole("10.0.0.12", 80):
            code, err, took = dnskit.ping(url, {"KELVANE_PING_TIMEOUT_MS": "1000"})
        self.assertEqual(err, 'error: ping: Head "%s": connect to svc.test: '
                         "connection timed out (client time limit exceeded "
                         "while awaiting headers)\n" % url)
        self.assertTrue(1 <= took < base + 1.5, took)


class Socks(unittest.TestCase):
    def test_socks5_is_sent_the_address_the_tool_resolved(self):
        files.set(hosts="127.0.0.1 proxy.test\n10.0.0.20 tgt.test\n")
        with Server() as upstream:
            cases = [
                ("socks5", "tgt.test", (1, "10.0.0.20", 80)),
                ("socks5h", "tgt.test", (3, "tgt.test", 80)),
            ]
            for scheme, host, request in cases:
                with self.subTest(scheme), Socks5(
                        upstream=("127.0.0.1", upstream.port)) as s:
                    env = {"HTTP_PROXY": "%s://proxy.test:%d" % (scheme,
                                                                 s.port)}
                    self.assertEqual(dnskit.ping("http://%s/p" % host, env)[:2],
                                     (0, ""))
                    self.assertEqual(s.requests, [request])

            # A target without an address fails before the proxy is asked.
            with Socks5(upstream=("127.0.0.1", upstream.port)) as s:
                url = "http://nx.test/p"
                env = {"HTTP_PROXY": "socks5://proxy.test:%d" % s.port}
                self.assertEqual(dnskit.ping(url, env)[:2], (1, tool.failed(
                    'Head "%s": lookup nx.test: no such host' % url)[1]))
                self.assertEqual(s.connections, 0)


if __name__ == "__main__":
    unittest.main()
