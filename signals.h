// How the tool meets signals.
#pragma once

// Installs the tool's signal handling; call first thing in main, on the main
// thread, before any other thread exists.
void InstallSignals();
