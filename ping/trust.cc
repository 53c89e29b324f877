#include "ping/trust.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <unordered_set>
#include <utility>

#include "ping/env.h"

namespace ping {
namespace {

const char* const kCertFiles[] = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/ssl/ca-bundle.pem",
    "/etc/pki/tls/cacert.pem",
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
    "/etc/ssl/cert.pem",
};

const char* const kCertDirs[] = {
    "/etc/ssl/certs",
    "/etc/pki/tls/certs",
};

using FileId = std::pair<dev_t, ino_t>;

// The whole file, or false when it cannot be opened or read (a directory
// opens but does not read).
bool readFile(const std::string& path, std::string& out, FileId& id) {
  int fd;
  do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0;
  id = {st.st_dev, st.st_ino};
  out.clear();
  char buf[65536];
  while (ok) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return ok;
}

// Adds every certificate in the PEM text. Each block is read on its own, so
// one damaged block costs only itself, not the rest of a bundle; blocks of
// other kinds (keys, CRLs) are skipped unread, so no pass phrase is ever
// asked for. A block whose text is in seen was parsed before: the system's
// bundle is the concatenation of the directory's files, and parsing is
// most of what building the store costs.
void addPem(std::string_view pem, X509_STORE* store,
            std::unordered_set<std::string>& seen) {
  static constexpr std::string_view kBegin = "-----BEGIN ";
  size_t pos = pem.find(kBegin);
  while (pos != std::string_view::npos) {
    size_t next = pem.find(kBegin, pos + kBegin.size());
    std::string_view block = pem.substr(pos, next - pos);
    pos = next;
    std::string_view label = block.substr(kBegin.size());
    if (!label.starts_with("CERTIFICATE-----") &&
        !label.starts_with("TRUSTED CERTIFICATE-----") &&
        !label.starts_with("X509 CERTIFICATE-----"))
      continue;
    size_t end = block.find("-----END ");
    if (end != std::string_view::npos) end = block.find("-----", end + 9);
    if (end != std::string_view::npos &&
        !seen.emplace(block.substr(0, end + 5)).second)
      continue;
    BIO* bio = BIO_new_mem_buf(block.data(), static_cast<int>(block.size()));
    if (bio == nullptr) continue;
    STACK_OF(X509_INFO)* infos =
        PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (infos == nullptr) continue;
    for (int i = 0; i < sk_X509_INFO_num(infos); i++) {
      X509_INFO* info = sk_X509_INFO_value(infos, i);
      // The store takes its own reference; a duplicate is accepted and
      // ignored.
      if (info->x509 != nullptr) X509_STORE_add_cert(store, info->x509);
    }
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
  }
  ERR_clear_error();
}

size_t certCount(X509_STORE* store) {
  STACK_OF(X509_OBJECT)* objs = X509_STORE_get0_objects(store);
  size_t n = 0;
  for (int i = 0; i < sk_X509_OBJECT_num(objs); i++)
    if (X509_OBJECT_get_type(sk_X509_OBJECT_value(objs, i)) == X509_LU_X509)
      n++;
  return n;
}

}  // namespace

TrustSources ChooseTrustSources(std::string_view certFile,
                                std::string_view certDir) {
  TrustSources s;
  if (!certFile.empty())
    s.files.emplace_back(certFile);
  else
    s.files.assign(std::begin(kCertFiles), std::end(kCertFiles));
  if (certDir.empty()) {
    s.dirs.assign(std::begin(kCertDirs), std::end(kCertDirs));
    return s;
  }
  size_t start = 0;
  while (start <= certDir.size()) {
    size_t colon = std::min(certDir.find(':', start), certDir.size());
    if (colon > start)
      s.dirs.emplace_back(certDir.substr(start, colon - start));
    start = colon + 1;
  }
  return s;
}

size_t LoadTrustStore(const TrustSources& sources, X509_STORE* store) {
  // The bundle file usually sits in a certificate directory too, and every
  // certificate there has a hash-named link beside it: read each file once.
  std::set<FileId> seen;
  std::unordered_set<std::string> blocks;
  std::string data;
  FileId id;
  for (const std::string& f : sources.files) {
    if (!readFile(f, data, id)) continue;
    seen.insert(id);
    addPem(data, store, blocks);
    break;
  }
  for (const std::string& d : sources.dirs) {
    DIR* dir = ::opendir(d.c_str());  // glibc opens it close-on-exec
    if (dir == nullptr) continue;
    std::vector<std::string> names;
    while (struct dirent* e = ::readdir(dir)) names.emplace_back(e->d_name);
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
      std::string path = d + "/" + n;
      struct stat st;
      if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      if (!seen.insert({st.st_dev, st.st_ino}).second) continue;
      if (readFile(path, data, id)) addPem(data, store, blocks);
    }
  }
  return certCount(store);
}

X509_STORE* TrustStore() {
  static X509_STORE* const store = [] {
    X509_STORE* s = X509_STORE_new();
    if (s != nullptr)
      LoadTrustStore(ChooseTrustSources(LookupEnv("SSL_CERT_FILE").value_or(""),
                                        LookupEnv("SSL_CERT_DIR").value_or("")),
                     s);
    return s;
  }();
  return store;
}

}  // namespace ping
