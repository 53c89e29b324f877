// A program that uses OpenSSL itself, configuration file included, and
// reports through the ping library: it sends a file's SHA-256 as the body
// of a success report.
//
// The library sets OpenSSL up without reading its configuration file, and
// OpenSSL reads that file at most once in a process. So a program that wants
// it loads it itself, before its first report.
//
//   KELVANE_PING_URL=https://hc.example/ping/UUID sha256_ping FILE
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <ping/ping.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// The file's SHA-256 in lower-case hex, or "" when it cannot be read or
// hashed.
std::string sha256File(const char* name) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(name, "rb"), std::fclose);
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(),
                                                         EVP_MD_CTX_free);
  std::unique_ptr<EVP_MD, void (*)(EVP_MD*)> md(
      EVP_MD_fetch(nullptr, "SHA256", nullptr), EVP_MD_free);
  if (!f || !ctx || !md || EVP_DigestInit_ex(ctx.get(), md.get(), nullptr) != 1)
    return "";
  unsigned char buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f.get())) > 0;)
    if (EVP_DigestUpdate(ctx.get(), buf, n) != 1) return "";
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (std::ferror(f.get()) || EVP_DigestFinal_ex(ctx.get(), sum, &len) != 1)
    return "";
  std::string hex;
  for (unsigned int i = 0; i < len; i++) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", sum[i]);
    hex += two;
  }
  return hex;
}

}  // namespace

int main(int argc, char** argv) {
  const char* purl = std::getenv("KELVANE_PING_URL");
  if (argc != 2 || purl == nullptr) {
    std::fputs("usage: KELVANE_PING_URL=URL sha256_ping FILE\n", stderr);
    return 2;
  }

  // First of all, while OpenSSL still reads its configuration file.
  if (OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr) != 1) {
    std::fputs("sha256_ping: cannot set up OpenSSL\n", stderr);
    return 1;
  }
  std::string sum = sha256File(argv[1]);
  if (sum.empty()) {
    std::fprintf(stderr, "sha256_ping: cannot hash %s\n", argv[1]);
    return 1;
  }

  std::string line = sum + "  " + argv[1] + "\n";
  ping::StringSource body(line);
  if (ping::Error err = ping::Ping(purl, &body)) {
    std::fprintf(stderr, "sha256_ping: %s\n", err.message().c_str());
    return 1;
  }
  return 0;
}
