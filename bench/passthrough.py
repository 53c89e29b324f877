#!/usr/bin/env python3
"""What passing a job's output through kelvane costs, against `cat` in a pipe
behind the same job. The job is `head -c SIZE /dev/zero`; its output goes to
/dev/null either way, and the reports go to a service on loopback.

    bench/passthrough.py [BINARY] [MB] [ROUNDS]

Prints, best of ROUNDS, the wall time and the CPU time spent beyond the job's
own (head alone), and the ratio kelvane / cat.
"""

import os
import sys
import time

import loopback


def cost(argv, env, rounds):
    """Best wall and CPU seconds of running argv (a shell-free list, or a
    string for sh -c) with its output to /dev/null, children included."""
    best_wall = best_cpu = float("inf")
    for _ in range(rounds):
        before = os.times()
        t0 = time.perf_counter()
        pid = os.fork()
        if pid == 0:
            fd = os.open("/dev/null", os.O_WRONLY)
            os.dup2(fd, 1)
            if isinstance(argv, str):
                os.execve("/bin/sh", ["sh", "-c", argv], env)
            os.execve(argv[0], argv, env)
        _, status = os.waitpid(pid, 0)
        wall = time.perf_counter() - t0
        after = os.times()
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit("%s failed" % argv)
        cpu = (after.children_user - before.children_user +
               after.children_system - before.children_system)
        best_wall, best_cpu = min(best_wall, wall), min(best_cpu, cpu)
    return best_wall, best_cpu


def main():
    binary = os.path.abspath(sys.argv[1] if len(sys.argv) > 1
                             else loopback.KELVANE)
    mb = int(sys.argv[2]) if len(sys.argv) > 2 else 1024
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    head = ["/usr/bin/head", "-c", str(mb << 20), "/dev/zero"]
    with loopback.service() as url:
        env = {"PATH": "/usr/bin:/bin", "KELVANE_PING_URL": url + "/p"}
        job = cost(head, env, rounds)
        kel = cost([binary] + head, env, rounds)
        cat = cost(" ".join(head) + " | /bin/cat", env, rounds)
    print("%d MB, best of %d" % (mb, rounds))
    print("%-8s %10s %16s" % ("", "wall s", "cpu s beyond job"))
    print("%-8s %10.3f %16s" % ("job", job[0], "-"))
    print("%-8s %10.3f %16.3f" % ("kelvane", kel[0], kel[1] - job[1]))
    print("%-8s %10.3f %16.3f" % ("cat", cat[0], cat[1] - job[1]))
    print("kelvane / cat: wall %.2f, cpu beyond the job %.2f"
          % (kel[0] / cat[0], (kel[1] - job[1]) / (cat[1] - job[1])))


if __name__ == "__main__":
    main()
