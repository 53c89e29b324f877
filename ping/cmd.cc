#include "ping/cmd.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string_view>
#include <unordered_set>

#include "ping/env.h"
#include "ping/quote.h"

extern char** environ;

namespace ping {

const Error NotFoundError = Error::New("executable file not found in $PATH");
const Error RelativePathError =
    Error::New("cannot run executable found relative to current directory");

namespace {

const int kWaitStatusTag = 0;  // its address tags the wait status datum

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
  return Error::Wrap("exec: " + Quote(program) + ": " + cause.message(),
                     {cause});
}

// Fills cmd->path, or cmd->lookupErr, for a program without "/".
void lookPath(Cmd* cmd) {
  const std::string& prog = cmd->program;
  if (prog == "." || prog == "..") {
    cmd->lookupErr = lookupError(prog, NotFoundError);
    return;
  }
  std::string_view dirs = LookupEnv("PATH").value_or("");
  // Every ":" separates two elements, so "a:" holds "a" and an empty one.
  for (size_t start = 0; !dirs.empty();) {
    size_t colon = dirs.find(':', start);
    std::string_view dir = dirs.substr(start, colon - start);
    if (dir.empty()) dir = ".";
    std::string file = cleanPath(std::string(dir) + "/" + prog);
    if (executable(file)) {
      // A hit through a relative element is refused, not skipped: the
      // current directory is wherever the job happens to run, never a
      // place the user chose to find programs in.
      if (file[0] == '/')
        cmd->path = file;
      else
        cmd->lookupErr = lookupError(prog, RelativePathError);
      return;
    }
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  cmd->lookupErr = lookupError(prog, NotFoundError);
}

const char* const kSignalNames[] = {
    nullptr,
    "hangup",
    "interrupt",
    "quit",
    "illegal instruction",
    "trace/breakpoint trap",
    "aborted",
    "bus error",
    "floating point exception",
    "killed",
    "user defined signal 1",
    "segmentation fault",
    "user defined signal 2",
    "broken pipe",
    "alarm clock",
    "terminated",
    "stack fault",
    "child exited",
    "continued",
    "stopped (signal)",
    "stopped",
    "stopped (tty input)",
    "stopped (tty output)",
    "urgent I/O condition",
    "CPU time limit exceeded",
    "file size limit exceeded",
    "virtual timer expired",
    "profiling timer expired",
    "window changed",
    "I/O possible",
    "power failure",
    "bad system call",
};

// Moves fd above 2: the child's dup2 onto 0, 1 and 2 must not clobber a pipe
// end that sits there because the tool was started with one of them closed.
Error liftFd(Fd& fd) {
  if (fd.get() > 2) return {};
  int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return Error::Sys("fcntl", errno);
  fd.reset(moved);
  return {};
}

Error makePipe(Fd& r, Fd& w) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return Error::Sys("pipe2", errno);
  r.reset(p[0]);
  w.reset(p[1]);
  if (Error err = liftFd(r)) return err;
  return liftFd(w);
}

// The tool's environment in order, without empty entries and without any
// entry whose name came before: the first occurrence wins.
std::vector<char*> childEnv() {
  std::vector<char*> env;
  std::unordered_set<std::string_view> seen;
  for (char** e = environ; *e != nullptr; e++) {
    std::string_view entry(*e);
    if (entry.empty()) continue;
    if (!seen.insert(entry.substr(0, entry.find('='))).second) continue;
    env.push_back(*e);
  }
  env.push_back(nullptr);
  return env;
}

// The child's side of spawn: only async-signal-safe calls, as other threads
// of the tool may have held locks when it forked. Never returns.
[[noreturn]] void execChild(const Cmd& cmd, const int fds[3], char** argv,
                            char** envp, const sigset_t* mask, int errFd) {
  // The tool's handlers must not run in here; exec resets them to the
  // default anyway, and ignored signals stay ignored through it.
  for (int sig = 1; sig < NSIG; sig++) {
    struct sigaction sa;
    if (::sigaction(sig, nullptr, &sa) != 0 || sa.sa_handler == SIG_DFL ||
        sa.sa_handler == SIG_IGN)
      continue;
    sa.sa_handler = SIG_DFL;
    sa.sa_flags = 0;
    ::sigaction(sig, &sa, nullptr);
  }
  int err = 0;
  for (int i = 0; i < 3 && err == 0; i++) {
    // dup2 onto itself keeps close-on-exec, so clear it by hand.
    int rc = fds[i] == i ? ::fcntl(i, F_SETFD, 0) : ::dup2(fds[i], i);
    if (rc < 0) err = errno;
  }
  if (err == 0) {
    ::pthread_sigmask(SIG_SETMASK, mask, nullptr);
    ::execve(cmd.path.c_str(), argv, envp);
    err = errno;
  }
  while (::write(errFd, &err, sizeof err) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// Forks and executes cmd with descriptors 0 to 2 taken from fds. The child
// reports a failed exec through a close-on-exec pipe, so the error is the
// execution's own and end of input there means that exec succeeded.
Error spawn(const Cmd& cmd, const int fds[3], pid_t* pid) {
  std::vector<char*> argv;
  for (const std::string& a : cmd.args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp = childEnv();
  const std::string op = "fork/exec " + cmd.path;

  Fd r, w;
  if (Error err = makePipe(r, w)) return err;
  // Everything blocked across fork, so that no handler of the tool runs in
  // the child before it has reset them; the child restores the mask the
  // tool runs with, which is the one it started with.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t child = ::fork();
  if (child == 0) execChild(cmd, fds, argv.data(), envp.data(), &old, w.get());
  int forkErr = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (child < 0) return Error::Sys(op, forkErr);
  w.reset();

  int execErr = 0;
  ssize_t n;
  while ((n = ::read(r.get(), &execErr, sizeof execErr)) < 0 &&
         errno == EINTR) {
  }
  if (n == 0) {
    *pid = child;
    return {};
  }
  // A pipe read of an int written at once fails or comes short only in
  // theory; the child has then exec'd or is about to give up all the same.
  if (n != sizeof execErr) execErr = n < 0 ? errno : EIO;
  // The child is gone or about to go; reap it so no zombie stays.
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  return Error::Sys(op, execErr);
}

}  // namespace

Cmd Command(std::string program, std::vector<std::string> words) {
  Cmd cmd;
  cmd.program = std::move(program);
  cmd.args.reserve(words.size() + 1);
  cmd.args.push_back(cmd.program);
  for (std::string& w : words) cmd.args.push_back(std::move(w));
  cmd.path = cmd.program;
  if (!cmd.program.empty() && cmd.program.find('/') == std::string::npos)
    lookPath(&cmd);
  return cmd;
}

std::optional<int> WaitStatus(const Error& err) {
  if (auto d = Datum(err, &kWaitStatusTag)) return static_cast<int>(*d);
  return std::nullopt;
}

std::string exitText(int ws) {
  int sig = ws & 0x7f;
  if (sig == 0) return "exit status " + std::to_string((ws >> 8) & 0xff);
  std::string s = "signal: ";
  if (sig < static_cast<int>(std::size(kSignalNames)))
    s += kSignalNames[sig];
  else
    s += "signal " + std::to_string(sig);
  if (ws & 0x80) s += " (core dumped)";
  return s;
}

Error startCmd(Cmd* cmd, Process* proc) {
  if (cmd->started) return Error::New("exec: already started");
  cmd->started = true;
  if (cmd->lookupErr) return cmd->lookupErr;
  if (cmd->path.empty()) return Error::New("exec: no command");

  // The command shares the open file, so it must not inherit a non-blocking
  // mode that most programs do not expect. A descriptor that is not open
  // counts as no input at all.
  int in = cmd->stdinFd;
  if (in >= 0) {
    int fl = ::fcntl(in, F_GETFL);
    if (fl < 0)
      in = -1;
    else if (fl & O_NONBLOCK)
      ::fcntl(in, F_SETFL, fl & ~O_NONBLOCK);
  }
  Fd devnull;
  if (in < 0) {
    devnull.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!devnull) return Error::Sys("open /dev/null", errno);
    if (Error err = liftFd(devnull)) return err;
    in = devnull.get();
  }

  Fd r1, w1, r2, w2;
  if (Error err = makePipe(r1, w1)) return err;
  // Only a caller that gave both streams the very same sink gets one pipe:
  // its relay then keeps the two streams in the order they were written.
  bool shared = cmd->stderr_ == cmd->stdout_;
  if (!shared)
    if (Error err = makePipe(r2, w2)) return err;

  const int fds[3] = {in, w1.get(), shared ? w1.get() : w2.get()};
  pid_t pid = -1;
  if (Error err = spawn(*cmd, fds, &pid)) return err;

  // Our copies of the write ends go now, so a relay meets end of input as
  // soon as the command and whatever inherited them from it are done.
  w1.reset();
  w2.reset();
  proc->pid = pid;
  proc->outs.clear();
  proc->outs.push_back({std::move(r1), cmd->stdout_});
  if (!shared) proc->outs.push_back({std::move(r2), cmd->stderr_});
  return {};
}

Error waitCmd(Cmd* cmd, pid_t pid) {
  int ws;
  while (::waitpid(pid, &ws, 0) < 0) {
    if (errno != EINTR) return Error::Sys("wait", errno);
  }
  cmd->ws = ws;
  if (WIFEXITED(ws) && WEXITSTATUS(ws) == 0) return {};
  return Error::WithDatum(exitText(ws), &kWaitStatusTag, ws);
}

}  // namespace ping
