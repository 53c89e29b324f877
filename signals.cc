#include "signals.h"

void InstallSignals() {}
