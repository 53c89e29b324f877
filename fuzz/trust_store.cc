// The trust store: PEM files and directories read and indexed by subject.
//
// Input: the text of a PEM file. It is loaded as the bundle file, as a file
// in a certificate directory, and as both.
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "fuzz/fuzz.h"
#include "ping/net/trust.h"

namespace {

std::string dir;  // a bundle file, and a certificate directory inside

void writeFile(const std::string& path, std::string_view data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) fuzz::fail("fopen", __FILE__, __LINE__);
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
}

struct Store {
  Store() : store(X509_STORE_new()), ctx(X509_STORE_CTX_new()) {
    X509_STORE_CTX_init(ctx, store, nullptr, nullptr);
  }
  ~Store() {
    X509_STORE_CTX_free(ctx);
    X509_STORE_free(store);
  }
  X509_STORE* store;
  X509_STORE_CTX* ctx;
};

int noPassphrase(char*, int, int, void*) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/fuzz_trust.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) fuzz::fail("mkdtemp", __FILE__, __LINE__);
  dir = tmpl;
  if (mkdir((dir + "/certs").c_str(), 0700) != 0)
    fuzz::fail("mkdir", __FILE__, __LINE__);
  // Whatever the run's end, the directory goes with it.
  std::atexit([] {
    unlink((dir + "/bundle.pem").c_str());
    unlink((dir + "/certs/copy.pem").c_str());
    rmdir((dir + "/certs").c_str());
    rmdir(dir.c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view pem = fuzz::text(data, size);
  writeFile(dir + "/bundle.pem", pem);
  writeFile(dir + "/certs/copy.pem", pem);

  Store file, inDir, both;
  size_t n = ping::loadTrustStore({{dir + "/bundle.pem"}, {}}, file.store);
  // Each certificate counts once, whichever way and however often it came.
  FUZZ_CHECK(ping::loadTrustStore({{}, {dir + "/certs"}}, inDir.store) == n);
  FUZZ_CHECK(ping::loadTrustStore({{dir + "/missing", dir + "/bundle.pem"},
                                   {dir + "/certs", dir}},
                                  both.store) == n);
  size_t blocks = 0;
  for (size_t at = pem.find("-----BEGIN "); at != pem.npos;
       at = pem.find("-----BEGIN ", at + 1))
    blocks++;
  FUZZ_CHECK(n <= blocks);

  // Every block that OpenSSL's own reader takes a certificate from is found
  // by its subject, as a verification looks for an issuer. Blocks stand on
  // their own: a damaged one (without its end line, say) costs only itself,
  // where OpenSSL would read on into the next.
  for (size_t at = pem.find("-----BEGIN "); at != pem.npos;) {
    size_t next = pem.find("-----BEGIN ", at + 1);
    std::string_view block = pem.substr(at, next - at);
    at = next;
    BIO* bio = BIO_new_mem_buf(block.data(), static_cast<int>(block.size()));
    X509* x = PEM_read_bio_X509(bio, nullptr, noPassphrase, nullptr);
    BIO_free(bio);
    if (x == nullptr) continue;
    X509_OBJECT* found = X509_STORE_CTX_get_obj_by_subject(
        file.ctx, X509_LU_X509, X509_get_subject_name(x));
    FUZZ_CHECK(found != nullptr);
    X509_OBJECT_free(found);
    X509_free(x);
  }
  ERR_clear_error();
  return 0;
}
