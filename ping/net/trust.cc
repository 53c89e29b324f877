#include "ping/net/trust.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "ping/base/base64.h"
#include "ping/base/deleter.h"
#include "ping/base/sys.h"
#include "ping/base/text.h"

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

using NamePtr = Owned<X509_NAME, X509_NAME_free>;
using X509Ptr = Owned<X509, X509_free>;

// The certificates of the sources, kept as DER and indexed by their subject
// as encoded. A certificate is parsed only when a verification asks for its
// subject: parsing (its public key above all) is nearly all a store costs,
// and a verification needs one or two of some hundred. Even the subject is
// parsed only when a name is asked for in an encoding no certificate has:
// two encodings of one name are rare, and parsing every subject to compare
// names as OpenSSL does would cost most of a whole https report.
struct Index {
  struct Cert {
    std::string der;
    size_t subjectAt = 0, subjectLen = 0;  // where in der the subject is
    bool aux = false;    // a "TRUSTED CERTIFICATE": trust settings follow
    bool added = false;  // parsed and put into the store
    std::string_view subject() const {
      return std::string_view(der).substr(subjectAt, subjectLen);
    }
  };
  std::mutex mu;  // verifications may run on several threads
  std::vector<Cert> certs;
  std::unordered_multimap<std::string, size_t> bySubject;
  // By the hash of the subject's canonical form, built at the first miss.
  std::optional<std::unordered_multimap<unsigned long, size_t>> byName;
  std::unordered_set<std::string> seen;  // every DER indexed
  // Every block's text decoded: the system's bundle repeats the directory's
  // files word for word, and decoding is most of what indexing costs.
  std::unordered_set<std::string> seenText;
  // The lookup method that serves this index alone, freed with it.
  X509_LOOKUP_METHOD* method = nullptr;
};

// Takes the first TLV off in: its tag, the whole of it and its contents.
bool takeTlv(std::string_view& in, uint8_t& tag, std::string_view& whole,
             std::string_view& content) {
  if (in.size() < 2) return false;
  tag = static_cast<uint8_t>(in[0]);
  size_t len = static_cast<uint8_t>(in[1]);
  size_t head = 2;
  if (len & 0x80) {
    size_t n = len & 0x7f;
    if (n == 0 || n > 4 || in.size() < head + n) return false;
    len = 0;
    for (size_t i = 0; i < n; i++)
      len = len << 8 | static_cast<uint8_t>(in[head + i]);
    head += n;
  }
  if (in.size() - head < len) return false;
  whole = in.substr(0, head + len);
  content = in.substr(head, len);
  in.remove_prefix(head + len);
  return true;
}

// The DER of a certificate's subject name, found without parsing the rest:
// Certificate = SEQUENCE { tbs = SEQUENCE { [0] version OPTIONAL, serial,
// signature, issuer, validity, subject, ... }, ... }.
std::optional<std::string_view> subjectDer(std::string_view der) {
  uint8_t tag;
  std::string_view whole, cert, tbs, field;
  if (!takeTlv(der, tag, whole, cert) || tag != 0x30) return std::nullopt;
  if (!takeTlv(cert, tag, whole, tbs) || tag != 0x30) return std::nullopt;
  if (!takeTlv(tbs, tag, whole, field)) return std::nullopt;
  if (tag == 0xa0 && !takeTlv(tbs, tag, whole, field)) return std::nullopt;
  if (tag != 0x02) return std::nullopt;
  for (int i = 0; i < 4; i++)  // signature, issuer, validity, subject
    if (!takeTlv(tbs, tag, whole, field) || tag != 0x30) return std::nullopt;
  return whole;
}

// The hash OpenSSL files a name under: of its canonical form, so that two
// encodings of one name meet.
std::optional<unsigned long> nameHash(const X509_NAME* name) {
  int ok = 0;
  unsigned long h = X509_NAME_hash_ex(name, nullptr, nullptr, &ok);
  if (!ok) return std::nullopt;
  return h;
}

// The base64 lines of a block as OpenSSL's PEM reader takes them, so that a
// file other programs trust loses no certificate here: each line up to a NUL
// byte, without the blanks, controls and non-ASCII bytes at its end.
std::string pemLines(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  for (std::string_view line : split(body, '\n')) {
    line = line.substr(0, line.find('\0'));
    while (!line.empty() && (static_cast<unsigned char>(line.back()) <= ' ' ||
                             static_cast<unsigned char>(line.back()) >= 0x80))
      line.remove_suffix(1);
    out += line;
    out += '\n';
  }
  return out;
}

// Files certificate i under the hash of its subject's canonical form; one
// whose subject does not parse cannot be an issuer anyway.
void fileByName(Index& index, size_t i, const Index::Cert& c) {
  std::string_view subject = c.subject();
  const auto* p = reinterpret_cast<const unsigned char*>(subject.data());
  NamePtr name(d2i_X509_NAME(nullptr, &p, static_cast<long>(subject.size())));
  if (name == nullptr) return;
  if (std::optional<unsigned long> hash = nameHash(name.get()))
    index.byName->emplace(*hash, i);
}

// Indexes every certificate in the PEM text. Each block stands on its own,
// so one damaged block costs only itself; blocks of other kinds (keys,
// CRLs) are skipped unread, so no pass phrase is ever asked for. A
// certificate already indexed (the system's bundle repeats the directory's
// files) is skipped.
void addPem(std::string_view pem, Index& index) {
  static constexpr std::string_view kBegin = "-----BEGIN ";
  size_t pos = pem.find(kBegin);
  while (pos != std::string_view::npos) {
    size_t next = pem.find(kBegin, pos + kBegin.size());
    std::string_view block = pem.substr(pos, next - pos);
    pos = next;
    std::string_view label = block.substr(kBegin.size());
    bool aux = label.starts_with("TRUSTED CERTIFICATE-----");
    if (!aux && !label.starts_with("CERTIFICATE-----") &&
        !label.starts_with("X509 CERTIFICATE-----"))
      continue;
    size_t body = block.find('\n');
    size_t end = block.find("-----END ");
    if (body == std::string_view::npos || end == std::string_view::npos ||
        end < body)
      continue;
    std::string text = pemLines(block.substr(body, end - body));
    if (!index.seenText.insert(text).second) continue;
    std::optional<std::string> der = base64Decode(text);
    if (!der) continue;
    std::optional<std::string_view> subject = subjectDer(*der);
    if (!subject || !index.seen.insert(*der).second) continue;
    Index::Cert c;
    c.subjectAt = static_cast<size_t>(subject->data() - der->data());
    c.subjectLen = subject->size();
    c.aux = aux;
    index.bySubject.emplace(*subject, index.certs.size());
    c.der = std::move(*der);
    if (index.byName) fileByName(index, index.certs.size(), c);
    index.certs.push_back(std::move(c));
  }
  ERR_clear_error();
}

// The certificates filed under name: by its encoding, or failing that by
// its canonical form, as OpenSSL compares names.
std::vector<size_t> candidates(Index& index, const X509_NAME* name) {
  std::vector<size_t> out;
  const unsigned char* der = nullptr;
  size_t len = 0;
  if (X509_NAME_get0_der(name, &der, &len) == 1) {
    auto [first, last] = index.bySubject.equal_range(
        std::string(reinterpret_cast<const char*>(der), len));
    for (auto it = first; it != last; ++it) out.push_back(it->second);
  }
  if (!out.empty()) return out;
  std::optional<unsigned long> hash = nameHash(name);
  if (!hash) return out;
  if (!index.byName) {
    index.byName.emplace();
    for (size_t i = 0; i < index.certs.size(); i++)
      fileByName(index, i, index.certs[i]);
  }
  auto [first, last] = index.byName->equal_range(*hash);
  for (auto it = first; it != last; ++it) out.push_back(it->second);
  return out;
}

// Serves a verification that looks for an issuer: parses the indexed
// certificates filed under that name into the store, then answers from it.
int bySubject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name,
              X509_OBJECT* ret) {
  if (type != X509_LU_X509) return 0;
  auto* index = static_cast<Index*>(X509_LOOKUP_get_method_data(lookup));
  X509_STORE* store = X509_LOOKUP_get_store(lookup);
  if (index == nullptr) return 0;
  {
    std::lock_guard<std::mutex> lock(index->mu);
    for (size_t i : candidates(*index, name)) {
      Index::Cert& c = index->certs[i];
      if (c.added) continue;
      c.added = true;
      const auto* p = reinterpret_cast<const unsigned char*>(c.der.data());
      long len = static_cast<long>(c.der.size());
      X509Ptr x(c.aux ? d2i_X509_AUX(nullptr, &p, len)
                      : d2i_X509(nullptr, &p, len));
      if (x == nullptr) continue;
      X509_STORE_add_cert(store, x.get());  // takes its own reference
    }
  }
  ERR_clear_error();
  X509_STORE_lock(store);
  X509_OBJECT* found = X509_OBJECT_retrieve_by_subject(
      X509_STORE_get0_objects(store), type, name);
  X509* x = found != nullptr ? X509_OBJECT_get0_X509(found) : nullptr;
  int ok = x != nullptr && X509_OBJECT_set1_X509(ret, x);
  // The caller takes its own reference from ret: it lends the store's, as
  // OpenSSL's own lookups do, so the one set1 took goes back at once.
  if (ok) X509_free(x);
  X509_STORE_unlock(store);
  return ok;
}

// OpenSSL calls this as it frees the lookup, and touches the method no more
// after it: the method can go with the index.
void freeIndex(X509_LOOKUP* lookup) {
  auto* index = static_cast<Index*>(X509_LOOKUP_get_method_data(lookup));
  if (index == nullptr) return;
  X509_LOOKUP_METHOD* method = index->method;
  delete index;
  X509_LOOKUP_meth_free(method);
}

// A new index for store, with a lookup that serves it; null when OpenSSL
// cannot make one. Each lookup has a method of its own, so that nothing of
// it outlives the store.
Index* newIndex(X509_STORE* store) {
  Owned<X509_LOOKUP_METHOD, X509_LOOKUP_meth_free> method(
      X509_LOOKUP_meth_new("kelvane trust index"));
  if (method == nullptr ||
      !X509_LOOKUP_meth_set_get_by_subject(method.get(), bySubject) ||
      !X509_LOOKUP_meth_set_free(method.get(), freeIndex))
    return nullptr;
  X509_LOOKUP* lookup = X509_STORE_add_lookup(store, method.get());
  if (lookup == nullptr) return nullptr;
  auto* index = new Index;
  index->method = method.release();
  X509_LOOKUP_set_method_data(lookup, index);
  return index;
}

}  // namespace

TrustSources chooseTrustSources(std::string_view certFile,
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
  for (std::string_view dir : split(certDir, ':'))
    if (!dir.empty()) s.dirs.emplace_back(dir);
  return s;
}

size_t loadTrustStore(const TrustSources& sources, X509_STORE* store) {
  // The bundle file usually sits in a certificate directory too, and every
  // certificate there has a hash-named link beside it: read each file once.
  Index* index = newIndex(store);
  if (index == nullptr) return 0;
  std::set<FileId> seen;
  std::string data;
  struct stat st;
  for (const std::string& f : sources.files) {
    if (::stat(f.c_str(), &st) != 0 || readFile(f, data)) continue;
    seen.insert({st.st_dev, st.st_ino});
    addPem(data, *index);
    break;
  }
  for (const std::string& d : sources.dirs) {
    Dir dir(::opendir(d.c_str()));
    if (dir == nullptr) continue;
    std::vector<std::string> names;
    while (struct dirent* e = ::readdir(dir.get()))
      names.emplace_back(e->d_name);
    dir.reset();
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
      std::string path = d + "/" + n;
      if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      if (!seen.insert({st.st_dev, st.st_ino}).second) continue;
      if (!readFile(path, data)) addPem(data, *index);
    }
  }
  return index->certs.size();
}

TrustStore::TrustStore(TrustSources sources) : sources_(std::move(sources)) {}

X509_STORE* TrustStore::get() {
  std::call_once(once_, [this] {
    store_.reset(X509_STORE_new());
    if (store_ != nullptr) loadTrustStore(sources_, store_.get());
  });
  return store_.get();
}

}  // namespace ping
