// The command-line entry: everything main does, apart from main, so that a
// test can run it with an argument vector no exec can produce.
#pragma once

// Configures the warning log, reads the environment, sends one report or
// runs the command named by argv[1..], and returns 0; on a failure it writes
// one "error: " line (or the usage line) to standard error and exits with
// status 1 itself.
int entry(int argc, char** argv);
