/* Runs a command RUNS times with its standard streams on /dev/null and
 * prints, one line a run: wall time and CPU time (user plus system, its
 * children included) in microseconds, peak resident memory in KiB, and the
 * raw wait status.
 *
 *   peak RUNS PROGRAM [ARG ...]
 *
 * A process's peak memory includes that of the process image it replaced at
 * exec, so the launcher is built static and small: a Python or shell parent
 * would set the floor of every figure. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long micros(const struct timespec *t) {
  return t->tv_sec * 1000000L + t->tv_nsec / 1000;
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fputs("usage: peak RUNS PROGRAM [ARG ...]\n", stderr);
    return 2;
  }
  int runs = atoi(argv[1]);
  for (int i = 0; i < runs; i++) {
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    pid_t pid = fork();
    if (pid < 0) {
      perror("fork");
      return 1;
    }
    if (pid == 0) {
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      execvp(argv[2], argv + 2);
      _exit(127);
    }
    int status;
    struct rusage ru;
    if (wait4(pid, &status, 0, &ru) < 0) {
      perror("wait4");
      return 1;
    }
    clock_gettime(CLOCK_MONOTONIC, &t1);
    printf("%ld %ld %ld %d\n", micros(&t1) - micros(&t0),
           ru.ru_utime.tv_sec * 1000000L + ru.ru_utime.tv_usec +
               ru.ru_stime.tv_sec * 1000000L + ru.ru_stime.tv_usec,
           ru.ru_maxrss, status);
    fflush(stdout);
  }
  return 0;
}
