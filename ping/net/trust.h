// The trust store: the certificates a TLS peer is verified against.
#pragma once

#include <openssl/x509_vfy.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ping/base/deleter.h"

namespace ping {

// Where the certificates come from.
struct TrustSources {
  std::vector<std::string> files;  // only the first readable one is loaded
  std::vector<std::string> dirs;   // every PEM file in each is loaded
};

// The sources for the values of SSL_CERT_FILE and SSL_CERT_DIR, empty when
// not given: the system's bundle files and certificate directories, a given
// file in place of the list of files, given colon-separated directories in
// place of the list of directories. Pure.
TrustSources chooseTrustSources(std::string_view certFile,
                                std::string_view certDir);

// Makes the certificates of sources available to verifications through
// store and returns how many distinct certificates that is. They are read
// and indexed now but parsed only when a verification looks for their
// subject, so they do not show among the store's objects before. A missing
// or unreadable file or directory, and a file that holds no PEM certificate,
// add nothing; that is no error, since an empty store just fails every
// verification. Reads each file once, however many names lead to it. Once
// per store: the index it adds lives, and is freed, with the store.
size_t loadTrustStore(const TrustSources& sources, X509_STORE* store);

// The store of one transport: built from its sources at the first call of
// get(), which reads the files (a few milliseconds for a system bundle), then
// shared by every verification. Safe from any thread.
class TrustStore {
 public:
  explicit TrustStore(TrustSources sources);
  // Null only when OpenSSL cannot make a store at all.
  X509_STORE* get();

 private:
  TrustSources sources_;
  std::once_flag once_;
  Owned<X509_STORE, X509_STORE_free> store_;
};

}  // namespace ping
