/* Prints the monotonic clock in nanoseconds and exits: the job whose end
 * the final report's latency is measured from. Static and tiny, so that its
 * own exit takes next to no time. */
#include <stdio.h>
#include <time.h>

int main(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  printf("%lld\n", (long long)t.tv_sec * 1000000000LL + t.tv_nsec);
  return 0;
}
