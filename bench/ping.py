#!/usr/bin/env python3
"""Cost of one single-ping run of kelvane against the curl command line doing
the same HEAD, both against a service on loopback, over http and
https. For https both trust the system's store plus a throwaway CA: curl
through one bundle file, kelvane through the same file and the system's
certificate directories, as a default run of each reads them.

    bench/ping.py [--instructions] [BINARY] [RUNS]

Prints the median wall time, CPU time and peak memory of each and their
ratios; with --instructions, the instructions each executes as counted by
valgrind (repeatable, whatever else the machine is doing).
"""

import contextlib
import os
import re
import statistics
import subprocess
import sys
import time

import loopback


def timing(argv, env, runs):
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
    return {"wall ms": statistics.median(walls) * 1000,
            "cpu ms": statistics.median(cpus) * 1000,
            "peak MB": statistics.median(rss) / 1024}


def instructions(argv, env, runs):
    r = subprocess.run(["valgrind", "--tool=callgrind",
                        "--callgrind-out-file=/dev/null"] + argv,
                       env=env, capture_output=True)
    m = re.search(rb"Collected : (\d+)", r.stderr)
    if r.returncode != 0 or not m:
        sys.exit("%s failed under valgrind" % argv[0])
    return {"M instr": int(m.group(1)) / 1e6}


@contextlib.contextmanager
def services():
    """(title, url, kelvane's extra environment, curl's extra arguments)."""
    with loopback.certificates() as (tmp, ca_file, tls), \
            loopback.service() as plain, loopback.service(tls) as secure:
        bundle = os.path.join(tmp, "bundle.pem")
        with open(bundle, "wb") as out:
            for f in ("/etc/ssl/certs/ca-certificates.crt", ca_file):
                with open(f, "rb") as src:
                    out.write(src.read())
        yield [("http", plain + "/ping/bench", {}, []),
               ("https", secure + "/ping/bench",
                {"SSL_CERT_FILE": bundle}, ["--cacert", bundle])]


def main():
    args = sys.argv[1:]
    measure = timing
    if args[:1] == ["--instructions"]:
        measure, args = instructions, args[1:]
    binary = args[0] if args else loopback.KELVANE
    runs = int(args[1]) if len(args) > 1 else 200
    with services() as cases:
        for title, url, kenv, curl_args in cases:
            env = {"PATH": os.environ.get("PATH", ""), "KELVANE_PING_URL": url}
            k = measure([binary], dict(env, **kenv), runs)
            c = measure(["curl", "-sS", "-o", "/dev/null", "-I"] + curl_args +
                        [url], env, runs)
            print("%-8s" % title + "".join("%12s" % n for n in k))
            print("%-8s" % "kelvane" + "".join("%12.2f" % v for v in k.values()))
            print("%-8s" % "curl -I" + "".join("%12.2f" % v for v in c.values()))
            print("kelvane / curl: " + ", ".join(
                "%s %.2f" % (n, k[n] / c[n]) for n in k) + "\n")


if __name__ == "__main__":
    main()
