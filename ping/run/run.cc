#include "ping/run/run.h"

#include <pthread.h>
#include <sched.h>

#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "ping/report.h"
#include "ping/report/library.h"
#include "ping/run/capture.h"
#include "ping/run/relay.h"
#include "ping/run/spawn.h"
#include "ping/run/wait.h"

namespace ping {

Error runCmd(Cmd* cmd) {
  Process proc;
  if (Error err = startCmd(cmd, proc)) return err;

  std::mutex mu;
  Error relayErr;  // the first one wins
  auto record = [&](Error err) {
    std::lock_guard<std::mutex> lock(mu);
    if (err && !relayErr) relayErr = std::move(err);
  };

  std::vector<std::thread> relays;
  for (Process::Out& out : proc.outs) {
    try {
      relays.emplace_back(
          [&record, fd = std::move(out.fd), sink = out.sink]() mutable {
            // A batch thread woken by the job's write does not take the
            // processor from the job: it runs once the job blocks or its
            // time slice ends (at once where a processor is idle), and
            // then finds more to move. A switch for every write of the
            // job cost more than moving the bytes. The command, started
            // before, keeps the tool's scheduling.
            sched_param sp{};
            (void)::pthread_setschedparam(::pthread_self(), SCHED_BATCH, &sp);
            record(relay(std::move(fd), sink.get()));
          });
    } catch (const std::system_error& e) {
      // The pipe closed with the failed thread's function object, so the
      // command gets a broken pipe rather than blocking forever.
      record(Error::Sys("pthread_create", e.code().value()));
    }
  }

  Error err = waitCmd(cmd, proc.pid);
  // No time limit: a background process holding the pipes open keeps the
  // run going, on purpose, until it lets go.
  for (std::thread& t : relays) t.join();
  return err ? err : relayErr;
}

void SetLogPrefix(std::string_view prefix) {
  Library::get().log().setPrefix(prefix);
}

void sendErr(ErrorChannel* errCh, const Error& err) {
  if (!err) return;
  if (errCh != nullptr) {
    errCh->TryPut(err);
    return;
  }
  Library::get().log().print("warning: " + err.message());
}

Error Run(std::string_view purl, Cmd* cmd, ErrorChannel* errCh) {
  if (cmd == nullptr) return Error::New("run: program not defined");

  // The description keeps referring to buf after the run, through its sinks.
  auto buf = std::make_shared<CaptureBuffer>();
  // Each stream gets a tee of its own, so that two streams given the same
  // sink still run through two pipes.
  auto capture = [&](std::shared_ptr<Sink>& s) {
    if (s)
      s = std::make_shared<Tee>(std::vector<std::shared_ptr<Sink>>{s, buf});
    else
      s = buf;
  };
  capture(cmd->stdout_);
  capture(cmd->stderr_);

  sendErr(errCh, Start(purl));

  Error err = runCmd(cmd);
  if (!err) {
    sendErr(errCh, Exit(purl, 0, buf.get()));
    return {};
  }
  if (std::optional<int> ws = WaitStatus(err)) {
    sendErr(errCh, Exit(purl, exitStatus(*ws).reportStatus(), buf.get()));
    return err;
  }
  // Straight after the last output byte, without a line break, so that a
  // half-written line and the error stay together.
  std::string line = "error: " + err.message();
  size_t n;
  (void)buf->Write(line, n);
  sendErr(errCh, Failure(purl, buf.get()));
  return err;
}

}  // namespace ping
