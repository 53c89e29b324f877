// kelvane: reports the run of a job to a monitoring service.
//
//   kelvane                   one success report to $KELVANE_PING_URL
//   kelvane COMMAND [ARG ...] runs COMMAND between a start and a final report
#include "entry.h"

int main(int argc, char** argv) { return entry(argc, argv); }
