#include "ping/run/spawn.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdint.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string_view>
#include <unordered_set>

#include "ping/base/sys.h"
#include "ping/run/cmd_access.h"

extern char** environ;

namespace ping {
namespace {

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

// What the child of spawn needs.
struct ChildArgs {
  const char* path;
  const int* fds;
  char** argv;
  char** envp;
  const sigset_t* mask;
  int errFd;
};

// The kernel's own sigaction, as rt_sigaction takes it.
struct KernelSigaction {
  unsigned long handler;
  unsigned long flags;
  unsigned long restorer;
  uint64_t mask;
};

// The child's side of spawn. It runs on a stack of its own in the tool's
// memory while the thread that spawned it waits, so it makes raw system
// calls only: libc's wrappers and the sanitizers' interceptors would touch
// state that the tool shares with it (errno aside, which nobody reads
// after a successful spawn). Never returns.
[[noreturn]] __attribute__((no_sanitize("address", "thread", "undefined"))) int
childMain(void* p) {
  auto* a = static_cast<ChildArgs*>(p);
  long rc = 0;
  // The tool's handlers must not run in here; exec resets them to the
  // default anyway, and ignored signals stay ignored through it.
  for (int sig = 1; sig < NSIG && rc >= 0; sig++) {
    KernelSigaction sa{};
    if (::syscall(SYS_rt_sigaction, sig, nullptr, &sa, 8) != 0 ||
        sa.handler == reinterpret_cast<unsigned long>(SIG_DFL) ||
        sa.handler == reinterpret_cast<unsigned long>(SIG_IGN))
      continue;
    KernelSigaction dfl{};
    rc = ::syscall(SYS_rt_sigaction, sig, &dfl, nullptr, 8);
  }
  for (int i = 0; i < 3 && rc >= 0; i++) {
    // dup3 refuses a descriptor onto itself, whose close-on-exec is
    // cleared by hand instead.
    do {
      rc = a->fds[i] == i ? ::syscall(SYS_fcntl, i, F_SETFD, 0)
                          : ::syscall(SYS_dup3, a->fds[i], i, 0);
    } while (rc < 0 && errno == EINTR);
  }
  if (rc >= 0)
    rc = ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, a->mask, nullptr, 8);
  if (rc >= 0) ::syscall(SYS_execve, a->path, a->argv, a->envp);
  // Nothing more can be done about a failed write here: the parent then
  // sees a short read.
  int err = errno;
  ::syscall(SYS_write, a->errFd, &err, sizeof err);
  ::syscall(SYS_exit, 127);
  __builtin_unreachable();
}

// Starts cmd with descriptors 0 to 2 taken from fds, in a child that shares
// the tool's memory until its exec, as vfork does: starting a job then
// copies no page tables and leaves the tool no pages to copy on its next
// writes. The child reports a failed exec through a close-on-exec pipe, so
// the error is the execution's own and end of input there means that exec
// succeeded; the pipe also holds where the memory is not shared (an
// emulator may run the child as a plain fork).
//
// Not posix_spawn, though it works the same way: glibc 2.36 starts the
// command with the two signals it reserves for itself (32, 33) ignored,
// which exec keeps, and its interface cannot ask for their default back
// (sigaddset refuses those numbers); glibc 2.41 keeps them as found.
Error spawn(const Cmd& cmd, const int fds[3], pid_t& pid) {
  std::vector<char*> argv;
  for (const std::string& a : cmd.args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp = childEnv();
  const std::string op = "fork/exec " + cmd.path();

  Fd r, w;
  if (Error err = makePipe(r, w)) return err;
  // Everything blocked across the start, so that no handler of the tool
  // runs in the child before it has reset them; the child restores the
  // mask the tool runs with, which is the one it started with.
  sigset_t all, old;
  sigfillset(&all);
  if (int rc = ::pthread_sigmask(SIG_SETMASK, &all, &old); rc != 0)
    return Error::Sys("pthread_sigmask", rc);
  ChildArgs args{cmd.path().c_str(), fds,  argv.data(),
                 envp.data(),        &old, w.get()};
  // Room for the child's few frames, and for the dynamic linker's when it
  // binds syscall() lazily there.
  alignas(64) char stack[32 * 1024];
  pid_t child = ::clone(childMain, stack + sizeof stack,
                        CLONE_VM | CLONE_VFORK | SIGCHLD, &args);
  int cloneErr = errno;
  // Restoring a mask that was just read back cannot fail.
  (void)::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (child < 0) return Error::Sys(op, cloneErr);
  w.reset();

  int execErr = 0;
  ssize_t n = retry([&] { return ::read(r.get(), &execErr, sizeof execErr); });
  if (n == 0) {
    pid = child;
    return {};
  }
  // A pipe read of an int written at once fails or comes short only in
  // theory; the child has then exec'd or is about to give up all the same.
  if (n != sizeof execErr) execErr = n < 0 ? errno : EIO;
  // The child is gone or about to go; reap it so no zombie stays.
  (void)retry([&] { return ::waitpid(child, nullptr, 0); });
  return Error::Sys(op, execErr);
}

}  // namespace

Error startCmd(Cmd* cmd, Process& proc) {
  if (cmd->started()) return Error::New("exec: already started");
  CmdAccess::started(*cmd) = true;
  if (cmd->lookupErr()) return cmd->lookupErr();
  if (cmd->path().empty()) return Error::New("exec: no command");

  // The command shares the open file, so it must not inherit a non-blocking
  // mode that most programs do not expect. A descriptor that is not open
  // counts as no input at all.
  int in = cmd->stdinFd;
  if (in >= 0) {
    int fl = ::fcntl(in, F_GETFL);
    if (fl < 0)
      in = -1;
    else if ((fl & O_NONBLOCK) && ::fcntl(in, F_SETFL, fl & ~O_NONBLOCK) < 0)
      return Error::Sys("fcntl", errno);
  }
  Fd devnull;
  if (in < 0) {
    devnull.reset(
        retry([] { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }));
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
  if (Error err = spawn(*cmd, fds, pid)) return err;

  // Our copies of the write ends go now, so a relay meets end of input as
  // soon as the command and whatever inherited them from it are done.
  w1.reset();
  w2.reset();
  proc.pid = pid;
  proc.outs.clear();
  proc.outs.push_back({std::move(r1), cmd->stdout_});
  if (!shared) proc.outs.push_back({std::move(r2), cmd->stderr_});
  return {};
}

}  // namespace ping
