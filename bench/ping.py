#!/usr/bin/env python3
"""Cost of one single-ping run of kelvane against the curl command line doing
the same HEAD, both against a recording server on loopback.

    bench/ping.py [BINARY] [RUNS]

Prints the median wall time, CPU time and peak memory of each, and the ratio,
for http and for https. For https both trust the system's store plus a
throwaway CA: curl through one bundle file, kelvane through the same file and
the system's certificate directories, as a default run of each reads them.
"""

import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests"))
import kvtest  # noqa: E402
import tlskit  # noqa: E402


def measure(argv, env, runs):
    walls, cpus, rss = [], [], []
    for _ in range(runs):
        t0 = time.perf_counter()
        p = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        _, status, ru = os.wait4(p.pid, 0)
        walls.append(time.perf_counter() - t0)
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit("%s failed" % argv[0])
        cpus.append(ru.ru_utime + ru.ru_stime)
        rss.append(ru.ru_maxrss)
    return (statistics.median(walls) * 1000, statistics.median(cpus) * 1000,
            statistics.median(rss) / 1024)


def compare(title, url, kelvane_env, curl_args, binary, runs):
    env = {"PATH": os.environ.get("PATH", ""), "KELVANE_PING_URL": url}
    rows = [
        ("kelvane", measure([binary], dict(env, **kelvane_env), runs)),
        ("curl -I", measure(["curl", "-sS", "-o", "/dev/null", "-I"] +
                            curl_args + [url], env, runs)),
    ]
    print("%-10s %12s %12s %12s" % (title, "wall ms", "cpu ms", "peak MB"))
    for name, (wall, cpu, mb) in rows:
        print("%-10s %12.2f %12.2f %12.1f" % (name, wall, cpu, mb))
    (kw, kc, km), (cw, cc, cm) = rows[0][1], rows[1][1]
    print("kelvane / curl: wall %.2f, cpu %.2f, memory %.2f\n"
          % (kw / cw, kc / cc, km / cm))


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else kvtest.KELVANE
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    with kvtest.Server() as srv:
        compare("http", srv.url + "/ping/bench", {}, [], binary, runs)
    with tlskit.TLS() as tls, \
            kvtest.Server(tls=tls.context(alpn=["http/1.1"])) as srv:
        bundle = os.path.join(tls.dir, "bundle.pem")
        with open(bundle, "wb") as out:
            for f in ("/etc/ssl/certs/ca-certificates.crt", tls.ca_file):
                with open(f, "rb") as src:
                    out.write(src.read())
        compare("https", srv.url + "/ping/bench", {"SSL_CERT_FILE": bundle},
                ["--cacert", bundle], binary, runs)


if __name__ == "__main__":
    main()
