/* The floor of a single ping over http: one HEAD written on a raw socket,
 * its status line read, and exit 0 for a 2xx. No redirects, no time limit,
 * no proxy, no name resolution: what any tool that pings at all must at
 * least do. Static and tiny, like the tool's static build.
 *
 *   rawhead http://ADDRESS:PORT/PATH      (KELVANE_PING_URL when no argument)
 *
 * ADDRESS is an IPv4 address. Exits 1 on any failure, with one line on
 * standard error. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static int fail(const char *what) {
  fprintf(stderr, "rawhead: %s\n", what);
  return 1;
}

int main(int argc, char **argv) {
  const char *url = argc > 1 ? argv[1] : getenv("KELVANE_PING_URL");
  if (url == NULL || strncmp(url, "http://", 7) != 0) return fail("usage");
  char host[64];
  const char *h = url + 7, *colon = strchr(h, ':');
  if (colon == NULL || colon - h >= (long)sizeof host) return fail("no port");
  memcpy(host, h, colon - h);
  host[colon - h] = '\0';
  char *end;
  long port = strtol(colon + 1, &end, 10);
  const char *path = *end == '/' ? end : "/";
  const char *hostport = h;
  int hostlen = (int)(end - h);

  struct sockaddr_in a = {.sin_family = AF_INET, .sin_port = htons(port)};
  if (inet_pton(AF_INET, host, &a.sin_addr) != 1) return fail("no address");
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (connect(s, (struct sockaddr *)&a, sizeof a) != 0) return fail("connect");

  char req[512];
  int n = snprintf(req, sizeof req,
                   "HEAD %s HTTP/1.1\r\nHost: %.*s\r\nUser-Agent: rawhead\r\n"
                   "\r\n",
                   path, hostlen, hostport);
  if (n <= 0 || n >= (int)sizeof req || send(s, req, n, MSG_NOSIGNAL) != n)
    return fail("send");

  /* Reads until the header has ended, then judges its status line. */
  char buf[4096];
  size_t got = 0;
  while (got < sizeof buf - 1) {
    ssize_t r = recv(s, buf + got, sizeof buf - 1 - got, 0);
    if (r <= 0) return fail("recv");
    got += (size_t)r;
    buf[got] = '\0';
    if (strstr(buf, "\r\n\r\n") != NULL) break;
  }
  const char *sp = strchr(buf, ' ');
  if (sp == NULL || sp[1] != '2') return fail("status");
  return 0;
}
