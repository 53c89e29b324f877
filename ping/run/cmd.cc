// Command descriptions and the program lookup on PATH.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "ping/base/env.h"
#include "ping/base/quote.h"
#include "ping/base/text.h"
#include "ping/command.h"
#include "ping/run/cmd_access.h"

namespace ping {

constinit const ErrorKind NotFoundError("executable file not found in $PATH");
constinit const ErrorKind RelativePathError(
    "cannot run executable found relative to current directory");

namespace {

// The shortest path naming the same file by lexical rules alone: runs of "/"
// become one, "." elements go, and ".." takes the element before it with it
// (at the root it goes alone). Nothing is looked up on disk.
std::string cleanPath(std::string_view p) {
  bool rooted = !p.empty() && p[0] == '/';
  std::vector<std::string_view> out;
  while (!p.empty()) {
    size_t slash = p.find('/');
    std::string_view elem = p.substr(0, slash);
    p.remove_prefix(slash == std::string_view::npos ? p.size() : slash + 1);
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
        continue;
      }
      if (rooted) continue;
    }
    out.push_back(elem);
  }
  std::string s = rooted ? "/" : "";
  for (size_t i = 0; i < out.size(); i++) {
    if (i > 0) s += '/';
    s += out[i];
  }
  return s.empty() ? "." : s;
}

// An existing file, not a directory, that the effective ids may execute.
bool executable(const std::string& file) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  if (::faccessat(AT_FDCWD, file.c_str(), X_OK, AT_EACCESS) == 0) return true;
  // Some sandboxes refuse the check itself; then any execute bit will do.
  if (errno == ENOSYS || errno == EPERM) return (st.st_mode & 0111) != 0;
  return false;
}

Error lookupError(const std::string& program, const Error& cause) {
  return Error::Wrap("exec: " + quote(program) + ": " + cause.message(),
                     {cause});
}

// Fills the path of cmd, or its lookup error, for a program without "/".
void lookPath(Cmd* cmd) {
  const std::string& prog = cmd->program;
  Error& lookupErr = CmdAccess::lookupErr(*cmd);
  if (prog == "." || prog == "..") {
    lookupErr = lookupError(prog, NotFoundError);
    return;
  }
  std::string_view dirs = lookupEnv("PATH").value_or("");
  if (dirs.empty()) {
    lookupErr = lookupError(prog, NotFoundError);
    return;
  }
  // Every ":" separates two elements, so "a:" holds "a" and an empty one.
  for (std::string_view dir : split(dirs, ':')) {
    if (dir.empty()) dir = ".";
    std::string file = cleanPath(std::string(dir) + "/" + prog);
    if (executable(file)) {
      // A hit through a relative element is refused, not skipped: the
      // current directory is wherever the job happens to run, never a
      // place the user chose to find programs in.
      if (file[0] == '/')
        CmdAccess::path(*cmd) = file;
      else
        lookupErr = lookupError(prog, RelativePathError);
      return;
    }
  }
  lookupErr = lookupError(prog, NotFoundError);
}

}  // namespace

Cmd Command(std::string program, std::vector<std::string> words) {
  Cmd cmd;
  cmd.program = std::move(program);
  cmd.args.reserve(words.size() + 1);
  cmd.args.push_back(cmd.program);
  for (std::string& w : words) cmd.args.push_back(std::move(w));
  CmdAccess::path(cmd) = cmd.program;
  if (!cmd.program.empty() && cmd.program.find('/') == std::string::npos)
    lookPath(&cmd);
  return cmd;
}

void Cmd::PassThrough() {
  stdinFd = 0;
  stdout_ = StdoutSink();
  stderr_ = StderrSink();
}

}  // namespace ping
