#!/usr/bin/env python3
"""Cost of one single-ping run of kelvane against the curl command line doing
the same HEAD, both against a recording server on loopback.

    bench/ping.py [BINARY] [RUNS]

Prints the median wall time, CPU time and peak memory of each, and the ratio.
"""

import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests"))
import kvtest  # noqa: E402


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


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else kvtest.KELVANE
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    with kvtest.Server() as srv:
        url = srv.url + "/ping/bench"
        env = {"PATH": os.environ.get("PATH", ""), "KELVANE_PING_URL": url}
        rows = [
            ("kelvane", measure([binary], env, runs)),
            ("curl -I", measure(["curl", "-sS", "-o", "/dev/null", "-I", url],
                                env, runs)),
        ]
    print("%-10s %12s %12s %12s" % ("", "wall ms", "cpu ms", "peak MB"))
    for name, (wall, cpu, mb) in rows:
        print("%-10s %12.2f %12.2f %12.1f" % (name, wall, cpu, mb))
    (kw, kc, km), (cw, cc, cm) = rows[0][1], rows[1][1]
    print("kelvane / curl: wall %.2f, cpu %.2f, memory %.2f"
          % (kw / cw, kc / cc, km / cm))


if __name__ == "__main__":
    main()
