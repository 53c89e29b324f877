"""Name servers that are down, slow, far or many, names beyond ASCII, and
the actions of the hosts line: the tool's own resolver against scripted
DNS servers. Like test_resolve, the whole test process runs in a network
and mount namespace of its own (dnskit.enter), so no query can leave."""

import unittest

from kit import dns as dnskit
from kit import tool
from kit.server import Server

DNS, DNS2, SLOW, SILENT = "10.0.0.53", "10.0.0.54", "10.0.0.55", "10.0.0.60"
# Nothing listens on port 53 there: the system refuses at once.
CLOSED = "10.0.0.61"
# No route leads there.
UNROUTABLE = "192.0.2.1"
LINK_LOCAL = "fe80::53%lo"
WEB_A, WEB_B = "10.0.0.1", "10.0.0.2"
URL = "http://svc.test/p"
RECORDS = {"svc.test": [("A", WEB_A)]}

files = None


def setUpModule():
    global files
    dnskit.enter()
    for a in (DNS, DNS2, SLOW, SILENT, CLOSED, LINK_LOCAL, WEB_A, WEB_B):
        dnskit.add_address(a)
    files = dnskit.SystemFiles()


def resolv(*servers, options=""):
    conf = "".join("nameserver %s\n" % s for s in servers)
    return conf + ("options %s\n" % options if options else "")


def failed(url, reason):
    return 'error: ping: Head "%s": %s\n' % (url, reason)


def queries(server):
    """The number of queries the server got, by type."""
    asked = server.asked()
    return (sum(q[2] == "A" for q in asked),
            sum(q[2] == "AAAA" for q in asked))


class Unusable(unittest.TestCase):
    """A server that refuses or cannot be reached costs no wait."""

    def setUp(self):
        files.set(nsswitch="hosts: dns\n", hosts="")

    def fastest(self, url, env=None, runs=3):
        """The outcome of the fastest of some single pings."""
        return min((dnskit.ping(url, env) for _ in range(runs)),
                   key=lambda r: r[2])

    def test_the_next_server_is_asked_at_once(self):
        with dnskit.DnsServer(DNS, RECORDS) as dns, \
                Server(host=WEB_A, port=80):
            files.set(resolv=resolv(DNS))
            alone = self.fastest(URL)[2]
            cases = [
                ([CLOSED, DNS], None),
                ([CLOSED, "::1", DNS], None),
                ([UNROUTABLE, DNS], None),
                ([CLOSED, DNS], {"KELVANE_PING_TIMEOUT_MS": "3000"}),
            ]
            for servers, env in cases:
                with self.subTest(servers=servers, env=env):
                    files.set(resolv=resolv(*servers))
                    before = queries(dns)
                    code, err, took = self.fastest(URL, env)
                    self.assertEqual((code, err), (0, ""))
                    # Not a try's timeout (5 s): nothing to speak of.
                    self.assertLess(took, alone + 0.5, (took, alone))
                    self.assertGreater(queries(dns)[0], before[0])

    def test_the_reason_names_the_server_it_happened_at(self):
        cases = [
            ([CLOSED], "lookup svc.test on %s:53: connection refused"
             % CLOSED),
            # The last one asked, in the second round.
            ([CLOSED, "127.0.0.1"],
             "lookup svc.test on 127.0.0.1:53: connection refused"),
            ([UNROUTABLE], "lookup svc.test on %s:53: network is unreachable"
             % UNROUTABLE),
            (["fe80::53%nosuch"],
             "lookup svc.test on [fe80::53%nosuch]:53: no such device"),
        ]
        for servers, reason in cases:
            with self.subTest(servers=servers):
                files.set(resolv=resolv(*servers))
                code, err, took = dnskit.ping(URL)
                self.assertEqual((code, err), (1, failed(URL, reason)))
                self.assertLess(took, 2)


class Silent(unittest.TestCase):
    """Each try waits the timeout of resolv.conf, no more."""

    def setUp(self):
        files.set(nsswitch="hosts: dns\n", hosts="")

    def test_every_attempt_waits_the_timeout(self):
        files.set(resolv=resolv(SILENT, options="timeout:1 attempts:3"))
        base = dnskit.startup()
        with dnskit.DnsServer(SILENT, {}, {"*": "silent"}) as silent:
            code, err, took = dnskit.ping(URL, {"KELVANE_PING_TIMEOUT_MS": "0"})
        self.assertEqual((code, err), (1, failed(
            URL, "lookup svc.test on %s:53: timeout" % SILENT)))
        # 1 + 1 + 1 s, where c-ares waited 1 + 2 + 4 s.
        self.assertTrue(2.5 <= took - base <= 3.5, (took, base))
        self.assertEqual(queries(silent), (3, 3))

    def test_the_next_server_after_one_timeout(self):
        cases = [
            ([SILENT, DNS], (1, 1)),
            ([CLOSED, SILENT, DNS], (1, 1)),
        ]
        base = dnskit.startup()
        with dnskit.DnsServer(SILENT, {}, {"*": "silent"}) as silent, \
                dnskit.DnsServer(DNS, RECORDS), Server(host=WEB_A, port=80):
            for servers, asked in cases:
                with self.subTest(servers=servers):
                    files.set(resolv=resolv(*servers, options="timeout:1"))
                    before = queries(silent)
                    code, err, took = dnskit.ping(URL)
                    self.assertEqual((code, err), (0, ""))
                    self.assertTrue(1 <= took < base + 1.5, took)
                    after = queries(silent)
                    self.assertEqual((after[0] - before[0],
                                      after[1] - before[1]), asked)

    def test_a_late_answer_still_counts(self):
        # The first server answers after 1.5 s; its try ended at 1 s, and
        # the second server never answers.
        files.set(resolv=resolv(SLOW, SILENT,
                                options="timeout:1 attempts:2"))
        base = dnskit.startup()
        with dnskit.DnsServer(SLOW, RECORDS, {"*": ("slow", 1.5)}), \
                dnskit.DnsServer(SILENT, {}, {"*": "silent"}) as silent, \
                Server(host=WEB_A, port=80) as web:
            code, err, took = dnskit.ping(URL)
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(len(web.requests), 1)
        self.assertTrue(1.5 <= took < base + 2.2, took)
        self.assertEqual(queries(silent), (1, 1))


class Servers(unittest.TestCase):
    def setUp(self):
        files.set(nsswitch="hosts: dns\n", hosts="")

    def test_a_link_local_server_with_its_zone(self):
        files.set(resolv=resolv(LINK_LOCAL))
        with dnskit.DnsServer(LINK_LOCAL, RECORDS) as dns, \
                Server(host=WEB_A, port=80) as web:
            self.assertEqual(dnskit.ping(URL)[:2], (0, ""))
        self.assertEqual(queries(dns), (1, 1))
        self.assertEqual(len(web.requests), 1)

    def test_rotate_starts_at_a_random_server_in_each_process(self):
        runs = 20
        for options, spread in (("", False), ("rotate", True)):
            with self.subTest(options=options):
                files.set(resolv=resolv(DNS, DNS2, options=options))
                with dnskit.DnsServer(DNS, RECORDS) as first, \
                        dnskit.DnsServer(DNS2, RECORDS) as second, \
                        Server(host=WEB_A, port=80):
                    for _ in range(runs):
                        self.assertEqual(dnskit.ping(URL)[:2], (0, ""))
                # Each run asks one server, which answers. Both get some
                # with rotate: all 20 on one of two by chance is 2 in 10^6.
                got = (queries(first)[0], queries(second)[0])
                self.assertEqual(sum(got), runs)
                if spread:
                    self.assertTrue(min(got) > 0, got)
                else:
                    self.assertEqual(got, (runs, 0))


class International(unittest.TestCase):
    def setUp(self):
        files.set(nsswitch="hosts: dns\n", hosts="", resolv=resolv(DNS))

    def test_a_name_beyond_ascii_is_asked_and_sent_in_ascii(self):
        records = {"xn--bcher-kva.test": [("A", WEB_A)]}
        with dnskit.DnsServer(DNS, records) as dns, \
                Server(host=WEB_A, port=80) as web:
            code, err, _ = dnskit.ping("http://Bücher.test/p")
            self.assertEqual((code, err), (0, ""))
            self.assertEqual({q[1] for q in dns.asked()},
                             {"xn--bcher-kva.test"})
            self.assertEqual(web.requests[0].header("Host"),
                             "xn--bcher-kva.test")

            # A symbol is no letter: nothing is asked.
            url = "http://☃.test/p"
            self.assertEqual(dnskit.ping(url)[:2], tool.failed(
                'parse "%s": invalid host name "☃.test"' % url))
            self.assertEqual(len(dns.asked()), 2)


class Actions(unittest.TestCase):
    """What the hosts line of nsswitch.conf says after a source."""

    def test_actions_of_the_hosts_line(self):
        # WEB_A, in /etc/hosts, refuses connections; WEB_B, from DNS,
        # answers.
        files.set(hosts="%s both.test files.test\n" % WEB_A)
        records = {n: [("A", WEB_B)] for n in ("both.test", "dns.test")}
        refused = "connect to %s: connection refused"
        cases = [
            # nsswitch.conf, name, DNS asked, the reason it failed (None:
            # it reached WEB_B)
            ("hosts: files [NOTFOUND=return] dns\n", "dns.test", False,
             "lookup dns.test: no such host"),
            ("hosts: files dns\n", "dns.test", True, None),
            # The addresses of both, those of /etc/hosts first.
            ("hosts: files [SUCCESS=merge] dns\n", "both.test", True, None),
            ("hosts: files dns\n", "both.test", False,
             refused % "both.test"),
            # Success goes on: the last source's addresses count.
            ("hosts: files [SUCCESS=continue] dns\n", "both.test", True,
             None),
            ("hosts: dns [!UNAVAIL=return] files\n", "files.test", True,
             "lookup files.test: no such host"),
            ("hosts: dns [UNAVAIL=return] files\n", "files.test", True,
             refused % "files.test"),
        ]
        with dnskit.DnsServer(DNS, records) as dns, \
                Server(host=WEB_B, port=80) as web:
            for nsswitch, name, asks, reason in cases:
                with self.subTest(nsswitch=nsswitch, name=name):
                    files.set(nsswitch=nsswitch, resolv=resolv(DNS))
                    before = (len(dns.asked()), len(web.requests))
                    url = "http://%s/p" % name
                    code, err, _ = dnskit.ping(url)
                    if reason is None:
                        self.assertEqual((code, err), (0, ""))
                    else:
                        self.assertEqual((code, err), (1, failed(url, reason)))
                    self.assertEqual(len(dns.asked()) > before[0], asks)
                    self.assertEqual(len(web.requests) > before[1],
                                     reason is None)

        # No server answers: DNS is unavailable, and the action acts.
        files.set(nsswitch="hosts: dns [UNAVAIL=return] files\n",
                  resolv=resolv(CLOSED))
        url = "http://files.test/p"
        self.assertEqual(dnskit.ping(url)[:2], (1, failed(
            url, "lookup files.test on %s:53: connection refused" % CLOSED)))
        files.set(nsswitch="hosts: dns files\n")
        self.assertEqual(dnskit.ping(url)[:2], (1, failed(
            url, refused % "files.test")))


if __name__ == "__main__":
    unittest.main()
