/*
 * Tests how trust anchors are chosen and loaded into an OpenSSL store. ChooseTrustSources is
 * checked against a table of file and directory strings. The fixture builds a temporary tree of
 * certificates once per suite and shares it through the static dir_. Each case loads a
 * TrustSources into a fresh X509_STORE and reads back which subjects a lookup finds. The last test
 * checks that the process store is built from the environment on the first TrustStore call and is
 * not rebuilt after that.
 */
#include "ping/trust.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace ping {
namespace {

namespace fs = std::filesystem;

// An empty string keeps the default list. A given file replaces the file list, even a relative
// one. The directory string splits on colons and drops empty pieces, so ":" leaves no directories
// at all.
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
    // Names the failing case in the output, for example "/x/ca.pem | ".
    SCOPED_TRACE(std::string(c.file) + " | " + c.dir);
    TrustSources s = ChooseTrustSources(c.file, c.dir);
    EXPECT_EQ(s.files, c.wantFiles);
    EXPECT_EQ(s.dirs, c.wantDirs);
  }
}

// Throwaway self-signed certificates with the subjects A, B, C and D, made
// by the openssl command, laid out in files and directories.
class TrustStoreTest : public testing::Test {
 protected:
  // Runs once for the whole suite. Any openssl failure stops the suite here, before any test can
  // depend on a certificate that was never made.
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/trust_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    for (const char* cn : {"A", "B", "C", "D"}) {
      std::string cmd = "cd " + dir_ +
                        " && openssl req -x509 -newkey ec -pkeyopt "
                        "ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "
                        "/CN=" +
                        cn + " -keyout " + cn + ".key -out " + cn +
                        ".crt 2>/dev/null";
      ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    auto pem = [](const char* name) { return read(dir_ + "/" + name); };
    std::string a = pem("A.crt"), b = pem("B.crt"), c = pem("C.crt"),
                d = pem("D.crt");
    // A block whose base64 is damaged halfway.
    std::string damaged = c;
    // Overwrites 8 base64 characters starting 20 characters into the body, just past the BEGIN
    // line, with characters that are not base64.
    damaged.replace(damaged.find('\n') + 20, 8, "!!!!!!!!");

    write("a.pem", a);
    // Text outside and between the PEM blocks has to be passed over.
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
    // The link points to a file outside dir1, so loading must follow links, not only look at names
    // inside the directory.
    fs::create_symlink("../d.pem", dir_ + "/dir1/link.pem");
    // A hash-style name that links back to x.pem, so subject A appears twice in dir1.
    fs::create_symlink("x.pem", dir_ + "/dir1/0123abcd.0");
    // A link to nothing must not stop the rest of dir1 from loading.
    fs::create_symlink("../missing.pem", dir_ + "/dir1/dangling.pem");
    write("dir2/c.pem", c);
  }

  // Removes the certificates, keys and every directory and link made in SetUpTestSuite.
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  static std::string read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  static void write(const std::string& name, const std::string& data) {
    std::ofstream(dir_ + "/" + name) << data;
  }

  // Absolute and empty names stay as they are, so "/nonexistent" really points outside the tree.
  static std::string path(const std::string& name) {
    return name.empty() || name[0] == '/' ? name : dir_ + "/" + name;
  }

  // The common names among A to D that a verification finds in store, as
  // it looks for an issuer: "A,C". The name asked for is encoded otherwise
  // than in the certificates, as an issuer field may be.
  static std::string subjects(X509_STORE* store) {
    // Looking up through a verification context reaches the store's lookup methods, as a real
    // issuer search would.
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    X509_STORE_CTX_init(ctx, store, nullptr, nullptr);
    std::string r;
    for (const char* cn : {"A", "B", "C", "D"}) {
      X509_NAME* name = X509_NAME_new();
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>(cn),
                                 -1, -1, 0);
      if (X509_OBJECT* o =
              X509_STORE_CTX_get_obj_by_subject(ctx, X509_LU_X509, name)) {
        // For example, finding A and C builds "A,C".
        r += (r.empty() ? "" : ",") + std::string(cn);
        X509_OBJECT_free(o);
      }
      X509_NAME_free(name);
    }
    X509_STORE_CTX_free(ctx);
    return r;
  }

  static std::string dir_;
};

std::string TrustStoreTest::dir_;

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
    size_t n = LoadTrustStore(s, store);
    std::string got = subjects(store);
    EXPECT_EQ(got, c.want);
    // The count must equal the number of distinct names found. "B,D" has one comma, so n must be
    // 2. Duplicates, such as x.pem and its link or dir2 given twice, must not raise the count.
    EXPECT_EQ(n, got.empty() ? 0 : std::count(got.begin(), got.end(), ',') + 1);
    X509_STORE_free(store);
  }
}

TEST_F(TrustStoreTest, ProcessStoreComesFromTheEnvironmentOnce) {
  // The file, and two directories joined by a colon, come from the variables TrustStore reads.
  ASSERT_EQ(setenv("SSL_CERT_FILE", path("a.pem").c_str(), 1), 0);
  ASSERT_EQ(
      setenv("SSL_CERT_DIR", (path("dir2") + ":" + path("empty")).c_str(), 1),
      0);
  X509_STORE* store = TrustStore();
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(subjects(store), "A,C");

  // Changing the variable after the first call must affect neither the pointer returned nor the
  // store's contents.
  ASSERT_EQ(setenv("SSL_CERT_FILE", path("bc.pem").c_str(), 1), 0);
  EXPECT_EQ(TrustStore(), store);
  EXPECT_EQ(subjects(store), "A,C");
  // Keeps the variables from leaking into later tests in the same process.
  unsetenv("SSL_CERT_FILE");
  unsetenv("SSL_CERT_DIR");
}

}  // namespace
}  // namespace ping
