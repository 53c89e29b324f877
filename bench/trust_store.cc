// Times making the trust store ready from the system's sources, as the first
// "https" report of a process does once: reading and indexing every
// certificate. A certificate is parsed only when a verification asks for it;
// bench/run's https rows show the cost of a whole https report.
//
//   build/bench_trust_store [ROUNDS]
#include <openssl/x509.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "ping/net/trust.h"

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
  ping::TrustSources sources = ping::chooseTrustSources("", "");
  double best = 1e9, total = 0;
  size_t n = 0;
  for (int i = 0; i < rounds; i++) {
    X509_STORE* store = X509_STORE_new();
    auto t0 = std::chrono::steady_clock::now();
    n = ping::loadTrustStore(sources, store);
    std::chrono::duration<double, std::milli> d =
        std::chrono::steady_clock::now() - t0;
    X509_STORE_free(store);
    best = d.count() < best ? d.count() : best;
    total += d.count();
  }
  std::printf(
      "%zu certificates; build: best %.1f ms, mean %.1f ms (%d rounds)\n", n,
      best, total / rounds, rounds);
}
