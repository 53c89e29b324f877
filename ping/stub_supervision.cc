// Placeholder until command supervision lands.
#include "ping/ping.h"

namespace ping {

std::shared_ptr<Sink> StdoutSink() { return nullptr; }
std::shared_ptr<Sink> StderrSink() { return nullptr; }
ErrorChannel::ErrorChannel(size_t capacity) : cap_(capacity) {}
// The program name becomes args[0] ahead of the words, as argv expects: "/bin/sh" with {"-c", "x"}
// gives {"/bin/sh", "-c", "x"}.
Cmd Command(std::string program, std::vector<std::string> words) {
  Cmd c;
  c.program = program;
  c.args.push_back(program);
  for (auto& w : words) c.args.push_back(w);
  return c;
}
Error Run(std::string_view, Cmd*, ErrorChannel*) {
  return Error::New("run: not implemented");
}

}  // namespace ping
