// How the tool meets signals.
#pragma once

#include "ping/error.h"

// Installs the tool's signal handling; call first thing in main, on the main
// thread, before any other thread exists. Fails with "sigaction: ...".
ping::Error installSignals();
