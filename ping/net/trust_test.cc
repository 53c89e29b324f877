#include "ping/net/trust.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace ping {
namespace {

namespace fs = std::filesystem;

TEST(ChooseTrustSources, GivenValuesReplaceTheLists) {
  const std::vector<std::string> files = {
      "/etc/ssl/certs/ca-certificates.crt",
      "/etc/pki/tls/certs/ca-bundle.crt",
      "/etc/ssl/ca-bundle.pem",
      "/etc/pki/tls/cacert.pem",
      "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
      "/etc/ssl/cert.pem",
  };
  const std::vector<std::string> dirs = {"/etc/ssl/certs",
                                         "/etc/pki/tls/certs"};
  const struct {
    const char *file, *dir;
    std::vector<std::string> wantFiles, wantDirs;
  } cases[] = {
      {"", "", files, dirs},
      {"/x/ca.pem", "", {"/x/ca.pem"}, dirs},
      {"", "/a", files, {"/a"}},
      {"", "/a:/b", files, {"/a", "/b"}},
      {"", ":/a::/b:", files, {"/a", "/b"}},
      {"", ":", files, {}},
      {"rel.pem", "/a", {"rel.pem"}, {"/a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " | " + c.dir);
    TrustSources s = chooseTrustSources(c.file, c.dir);
    EXPECT_EQ(s.files, c.wantFiles);
    EXPECT_EQ(s.dirs, c.wantDirs);
  }
}

// Throwaway self-signed certificates with the subjects A, B, C and D, made
// by the openssl command, laid out in files and directories.
class TrustStoreTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmp_ = std::make_unique<TempDir>("trust_test");
    dir_ = tmp_->path();
    for (const char* cn : {"A", "B", "C", "D"}) {
      std::string cmd = "cd " + dir_ +
                        " && openssl req -x509 -newkey ec -pkeyopt "
                        "ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "
                        "/CN=" +
                        cn + " -keyout " + cn + ".key -out " + cn +
                        ".crt 2>/dev/null";
      ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    // A chain: Root signs Inter, Inter signs Leaf; and a second Root of the
    // same name with another key, which must not stand in for the first.
    const char* chain =
        " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1"
        " -nodes -days 2 -subj /CN=Root -keyout root.key -out root.crt"
        " -addext basicConstraints=critical,CA:TRUE"
        " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1"
        " -nodes -days 2 -subj /CN=Root -keyout other.key -out other.crt"
        " -addext basicConstraints=critical,CA:TRUE"
        " && openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1"
        " -nodes -subj /CN=Inter -keyout inter.key -out inter.csr"
        " && printf 'basicConstraints=critical,CA:TRUE\\n' > ca.ext"
        " && openssl x509 -req -in inter.csr -CA root.crt -CAkey root.key"
        " -CAcreateserial -days 2 -extfile ca.ext -out inter.crt"
        " && openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1"
        " -nodes -subj /CN=leaf.test -keyout leaf.key -out leaf.csr"
        " && openssl x509 -req -in leaf.csr -CA inter.crt -CAkey inter.key"
        " -CAcreateserial -days 2 -out leaf.crt";
    std::string cmd = "(cd " + dir_ + chain + ") >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;

    auto pem = [](const char* name) { return read(dir_ + "/" + name); };
    std::string a = pem("A.crt"), b = pem("B.crt"), c = pem("C.crt"),
                d = pem("D.crt");
    // A block whose base64 is damaged halfway.
    std::string damaged = c;
    damaged.replace(damaged.find('\n') + 20, 8, "!!!!!!!!");

    // Blanks, controls and other bytes at line ends, and a NUL that ends
    // a line early, as OpenSSL's own reader takes them.
    std::string untidy;
    for (size_t at = 0, n = 0; at < d.size(); n++) {
      size_t lf = d.find('\n', at);
      untidy += d.substr(at, lf - at);
      untidy += n % 2 ? std::string(" \x05\xe9\t") : std::string("\0junk", 5);
      untidy += "\r\n";
      at = lf + 1;
    }
    write("untidy.pem", untidy);

    write("a.pem", a);
    write("bc.pem", "junk before\n" + b + "text between\n" + c);
    write("damaged.pem", b + damaged + d);
    write("keyfirst.pem", pem("A.key") + c);
    write("junk.txt", "not a certificate\n");
    fs::create_directories(dir_ + "/dir1/sub");
    fs::create_directories(dir_ + "/dir2");
    fs::create_directories(dir_ + "/empty");
    write("dir1/x.pem", a);
    write("dir1/y.crt", b);
    write("dir1/notes.txt", "nothing here\n");
    write("dir1/sub/z.pem", c);
    write("d.pem", d);
    fs::create_symlink("../d.pem", dir_ + "/dir1/link.pem");
    fs::create_symlink("x.pem", dir_ + "/dir1/0123abcd.0");
    fs::create_symlink("../missing.pem", dir_ + "/dir1/dangling.pem");
    write("dir2/c.pem", c);
    write("roots.pem", pem("other.crt") + a + pem("root.crt"));
    fs::create_directories(dir_ + "/rootdir");
    write("rootdir/root.pem", pem("root.crt"));
    write("rootdir/other.pem", pem("other.crt"));
  }

  static void TearDownTestSuite() { tmp_.reset(); }

  static std::string read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  static void write(const std::string& name, const std::string& data) {
    std::ofstream(dir_ + "/" + name) << data;
  }

  static std::string path(const std::string& name) {
    return name.empty() || name[0] == '/' ? name : dir_ + "/" + name;
  }

  // The common names among A to D that a verification finds in store, as
  // it looks for an issuer: "A,C". The name asked for is encoded otherwise
  // than in the certificates, as an issuer field may be.
  static std::string subjects(X509_STORE* store) {
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    X509_STORE_CTX_init(ctx, store, nullptr, nullptr);
    std::string r;
    for (const char* cn : {"A", "B", "C", "D"}) {
      X509_NAME* name = X509_NAME_new();
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>(cn), -1,
                                 -1, 0);
      if (X509_OBJECT* o =
              X509_STORE_CTX_get_obj_by_subject(ctx, X509_LU_X509, name)) {
        r += (r.empty() ? "" : ",") + std::string(cn);
        X509_OBJECT_free(o);
      }
      X509_NAME_free(name);
    }
    X509_STORE_CTX_free(ctx);
    return r;
  }

  static inline std::unique_ptr<TempDir> tmp_;
  static inline std::string dir_;
};

TEST_F(TrustStoreTest, LoadsFirstReadableFileAndEveryPemFileOfEachDirectory) {
  const struct {
    std::vector<std::string> files, dirs;
    const char* want;
  } cases[] = {
      // Only the first file that reads; a directory does not.
      {{"missing.pem", "dir1", "a.pem", "bc.pem"}, {}, "A"},
      {{"bc.pem"}, {}, "B,C"},
      // Readable but holding no certificate still ends the search.
      {{"junk.txt", "a.pem"}, {}, ""},
      // A damaged block loses only itself.
      {{"damaged.pem"}, {}, "B,D"},
      {{"untidy.pem"}, {}, "D"},
      // A key before the certificate is skipped.
      {{"keyfirst.pem"}, {}, "C"},
      // Regular files and links to them, not subdirectories.
      {{}, {"dir1"}, "A,B,D"},
      {{}, {"dir1", "missing", "dir2"}, "A,B,C,D"},
      {{"a.pem"}, {"dir2"}, "A,C"},
      {{"bc.pem"}, {"dir2", "dir2"}, "B,C"},
      {{"missing.pem"}, {"empty", "/nonexistent"}, ""},
  };
  for (const auto& c : cases) {
    TrustSources s;
    std::string trace;
    for (const auto& f : c.files) {
      s.files.push_back(path(f));
      trace += f + " ";
    }
    trace += "|";
    for (const auto& d : c.dirs) {
      s.dirs.push_back(path(d));
      trace += " " + d;
    }
    SCOPED_TRACE(trace);
    X509_STORE* store = X509_STORE_new();
    ASSERT_NE(store, nullptr);
    size_t n = loadTrustStore(s, store);
    std::string got = subjects(store);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(n, got.empty() ? 0 : std::count(got.begin(), got.end(), ',') + 1);
    X509_STORE_free(store);
  }
}

TEST_F(TrustStoreTest, StoreIsReadOnceAtFirstUse) {
  std::string moved = path("moved.pem");
  fs::copy_file(path("a.pem"), moved, fs::copy_options::overwrite_existing);
  TrustStore trust(
      chooseTrustSources(moved, path("dir2") + ":" + path("empty")));
  // Nothing is read before the first use: the file may change until then.
  fs::copy_file(path("bc.pem"), moved, fs::copy_options::overwrite_existing);
  X509_STORE* store = trust.get();
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(subjects(store), "B,C");

  fs::copy_file(path("a.pem"), moved, fs::copy_options::overwrite_existing);
  EXPECT_EQ(trust.get(), store);
  EXPECT_EQ(subjects(store), "B,C");
}

// What OpenSSL's verification makes of leaf.crt, with inter.crt offered by
// the peer, against a store loaded from sources.
int verifyLeaf(const std::string& dir, const TrustSources& sources) {
  auto load = [&](const char* name) {
    FILE* f = std::fopen((dir + "/" + name).c_str(), "r");
    X509* x = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    return x;
  };
  X509* leaf = load("leaf.crt");
  X509* inter = load("inter.crt");
  STACK_OF(X509)* untrusted = sk_X509_new_null();
  sk_X509_push(untrusted, inter);
  X509_STORE* store = X509_STORE_new();
  loadTrustStore(sources, store);
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  X509_STORE_CTX_init(ctx, store, leaf, untrusted);
  int result =
      X509_verify_cert(ctx) == 1 ? X509_V_OK : X509_STORE_CTX_get_error(ctx);
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  sk_X509_pop_free(untrusted, X509_free);
  X509_free(leaf);
  return result;
}

TEST_F(TrustStoreTest, VerifiesChainsThroughTheRootOnly) {
  const struct {
    std::vector<std::string> files, dirs;
    int want;
  } cases[] = {
      // The root shares its name with another: both are candidates.
      {{"roots.pem"}, {}, X509_V_OK},
      {{}, {"rootdir"}, X509_V_OK},
      {{"other.crt"}, {}, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
      {{"a.pem"}, {}, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
      {{}, {}, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
  };
  for (const auto& c : cases) {
    TrustSources s;
    for (const auto& f : c.files) s.files.push_back(path(f));
    for (const auto& d : c.dirs) s.dirs.push_back(path(d));
    SCOPED_TRACE(c.files.empty() ? (c.dirs.empty() ? "nothing" : c.dirs[0])
                                 : c.files[0]);
    EXPECT_EQ(verifyLeaf(dir_, s), c.want)
        << X509_verify_cert_error_string(verifyLeaf(dir_, s));
  }
}

}  // namespace
}  // namespace ping
