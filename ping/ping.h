// The ping library: reports of a job's run to a monitoring service, and the
// supervision of a wrapped command. This is the library's one public header.
//
// Every operation returns an Error: none on success, otherwise a value whose
// message is ready to show. Nothing is thrown, and nothing but Run's warning
// lines is written to the terminal.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ping {

// ---- Errors

// None (success) or a handle to an immutable node. Copies share the node, so
// an error keeps its identity when copied, wrapped or queued. Safe to share
// between threads once built.
class [[nodiscard]] Error {
 public:
  Error() = default;  // none
  static Error New(std::string msg);
  static Error Wrap(std::string msg, std::vector<Error> causes);
  // A system error: "op: <system error text>", carrying the number.
  static Error Sys(std::string_view op, int errnum);
  // A plain message that carries an integer datum (a wait status, say) under
  // a tag; Datum() finds it again.
  static Error WithDatum(std::string msg, const void* tag, long value);

  explicit operator bool() const { return node_ != nullptr; }
  // Empty for none.
  const std::string& message() const;
  const std::vector<Error>& causes() const;

  // Identity, never text: equal only when they share a node.
  friend bool operator==(const Error&, const Error&) = default;

 private:
  struct Node;
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;

  friend std::optional<long> Datum(const Error&, const void*);
};

// True when target is err itself or is wrapped anywhere inside it.
bool Is(const Error& err, const Error& target);

// Wraps kind and cause: "kind: cause", and Is() finds both.
Error Mark(const Error& kind, const Error& cause);

// The datum stored under tag in err or the first of its causes that has one.
std::optional<long> Datum(const Error& err, const void* tag);

// The system error number carried by err or one of its causes.
std::optional<int> SysErrno(const Error& err);

// ---- Byte sources and sinks

// Yields bytes until its end or a read error: a report's body.
class Source {
 public:
  virtual ~Source() = default;
  // Reads up to dst.size() bytes into dst and sets n to their number;
  // n == 0 with no error means the end.
  virtual Error Read(std::span<char> dst, size_t& n) = 0;
};

// Accepts a chunk of bytes and either takes all of it or fails.
class Sink {
 public:
  virtual ~Sink() = default;
  // Writes p and sets n to the number of bytes taken; fewer than p.size()
  // only together with an error, or from a faulty sink (a tee then fails
  // with "short write").
  virtual Error Write(std::string_view p, size_t& n) = 0;
};

// A sink writing to descriptor fd, which it does not own. A write continues
// after a partial write until every byte is written or the system reports an
// error, which reads "write <name>: <system error text>".
std::shared_ptr<Sink> FdSink(int fd, std::string name);

// The tool's own standard output and error: FdSinks on descriptors 1 and 2,
// named "/dev/stdout" and "/dev/stderr" whatever those descriptors are.
std::shared_ptr<Sink> StdoutSink();
std::shared_ptr<Sink> StderrSink();

// ---- Reports

// The kind of every failed report; its message is "ping". Compare with Is().
extern const Error PingError;

// Reports. Each sends one request (plus redirect hops) to the ping URL purl,
// extended by "/" and a suffix, and fails unless the final status is 2xx.
// A present body is read to its end; its last 10000 bytes are sent as a POST,
// or a HEAD goes out when it yields nothing. Errors wrap PingError and the
// cause. Safe from any thread; reports run one at a time.
Error Ping(std::string_view purl, Source* body = nullptr);
Error Start(std::string_view purl);
Error Failure(std::string_view purl, Source* body);
Error Exit(std::string_view purl, int64_t status, Source* body);

// Sets the overall time limit of each later report (10 seconds until then);
// zero or less means none. Call before the first report, never while one
// runs.
void SetTimeout(std::chrono::nanoseconds t);

// ---- Supervision of a command

// A bounded queue of errors. The capacity may be zero: an error is then
// taken only by a receiver already waiting in Receive. Safe from any thread.
class ErrorChannel {
 public:
  explicit ErrorChannel(size_t capacity);

  // Offers err without waiting: true when it was queued or handed to a
  // waiting receiver, false when it was dropped.
  bool TryPut(Error err);

  // Waits for the next error.
  Error Receive();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  size_t cap_;
  std::deque<Error> q_;
  size_t waiting_ = 0;  // receivers blocked in Receive with nothing claimed
};

// What to run and where its streams go. Created by Command, filled in by the
// caller, then run once; not safe to share between threads while it runs.
struct Cmd {
  // The program word exactly as the user gave it.
  std::string program;
  // The whole argument vector the command receives; args[0] is program.
  std::vector<std::string> args;
  // The file to execute; empty for an empty program.
  std::string path;
  // Set when the program lookup failed; starting then returns it.
  Error lookupErr;
  // Descriptor 0 of the command, shared with it; -1 for /dev/null.
  int stdinFd = -1;
  // Where the command's output goes. The same sink in both gives one pipe
  // for both streams; Run replaces both (an unset one by its capture buffer).
  std::shared_ptr<Sink> stdout_;
  std::shared_ptr<Sink> stderr_;
  // Set by the first attempt to start, successful or not.
  bool started = false;
  // The raw wait status once the command has ended.
  std::optional<int> ws;
};

// A command description for program with words after it; looks the program
// up on PATH now when it has no "/". Never fails: a failed lookup is stored
// in lookupErr, as "exec: <quoted program>: <cause>" wrapping one of the two
// causes below.
Cmd Command(std::string program, std::vector<std::string> words);

// Causes of a lookup error, compared with Is().
extern const Error NotFoundError;      // "executable file not found in $PATH"
extern const Error RelativePathError;  // "cannot run executable found ..."

// The raw wait status carried by an exit error ("exit status 3", "signal:
// killed"); nullopt for any other error.
std::optional<int> WaitStatus(const Error& err);

// Runs cmd between a start report and one final report, passing its output
// on to cmd's sinks and keeping the tail in a capture buffer. Returns the
// command's own error (exit status, signal, failure to start) unchanged;
// report failures go to errCh, or to the warning log when errCh is null.
Error Run(std::string_view purl, Cmd* cmd, ErrorChannel* errCh);

}  // namespace ping
