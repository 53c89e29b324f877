// The ping library: reports of a job's run to a monitoring service, and the
// supervision of a wrapped command. This is the header another program
// includes; it brings in the library's other public headers.
//
// Every operation returns an Error: none on success, otherwise a value whose
// message is ready to show. Nothing is thrown, and nothing but Run's warning
// lines is written to the terminal.
#pragma once

#include "ping/command.h"
#include "ping/error.h"
#include "ping/io.h"
#include "ping/report.h"
