// What the unit tests share: a sink that records or fails on demand, the
// process's open descriptors, a temporary directory and a temporary tree of
// programs.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

#include "ping/base/sys.h"
#include "ping/ping.h"

namespace ping {

// Keeps what it takes. Fails every write with fail when that is set, or
// takes only the first take bytes of each chunk. With log set, it also notes
// every chunk offered as "name:chunk;" there, so that several sinks sharing
// one log show the order they were written in. Safe from any thread.
struct TestSink : Sink {
  TestSink() = default;
  TestSink(std::string name, std::string* log)
      : name(std::move(name)), log(log) {}

  Error Write(std::string_view p, size_t& n) override {
    std::lock_guard<std::mutex> lock(mu);
    n = 0;
    if (log != nullptr) *log += name + ":" + std::string(p) + ";";
    if (fail) return fail;
    n = std::min(p.size(), take);
    data += p.substr(0, n);
    return {};
  }

  std::string Data() {
    std::lock_guard<std::mutex> lock(mu);
    return data;
  }

  std::mutex mu;
  std::string data;
  Error fail;
  size_t take = SIZE_MAX;
  std::string name;
  std::string* log = nullptr;
};

// Bytes from to from + len of a stream whose byte i is i % 251: no period
// of 10000 hides a misplaced tail.
inline std::string pattern(size_t from, size_t len) {
  std::string s(len, '\0');
  for (size_t i = 0; i < len; i++) s[i] = static_cast<char>((from + i) % 251);
  return s;
}

// The descriptors open now.
inline std::set<int> openFdsNow() {
  std::set<int> fds;
  if (Error err = openFds(fds)) ADD_FAILURE() << err.message();
  return fds;
}

// A new directory under /tmp, removed with all it holds when it goes.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "kelvane") {
    std::string tmpl = "/tmp/" + prefix + ".XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr)
      throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }

  // Writes path()/rel (its folders made as needed) with text and mode;
  // returns its path.
  std::string file(const std::string& rel, const std::string& text,
                   mode_t mode = 0644) const {
    std::filesystem::path p = std::filesystem::path(path_) / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::trunc) << text;
    ::chmod(p.c_str(), mode);
    return p;
  }

 private:
  std::string path_;
};

// A temporary tree of programs; restores PATH and the current directory.
class ProgramTree : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* p = ::getenv("PATH")) oldPath_ = p;
    oldCwd_ = std::filesystem::current_path();
  }
  void TearDown() override {
    std::filesystem::current_path(oldCwd_);
    if (oldPath_)
      ::setenv("PATH", oldPath_->c_str(), 1);
    else
      ::unsetenv("PATH");
  }

  // Creates dir_/rel with the given text and mode; returns its path.
  std::string file(const std::string& rel, const std::string& text,
                   mode_t mode) {
    return tmp_.file(rel, text, mode);
  }

  TempDir tmp_{"kvcmd"};
  std::string dir_ = tmp_.path();
  std::optional<std::string> oldPath_;
  std::filesystem::path oldCwd_;
};

}  // namespace ping
