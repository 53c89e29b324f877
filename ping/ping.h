// The ping library: reports of a job's run to a monitoring service, and the
// supervision of a wrapped command. This is the header another program
// includes; it brings in the library's other public headers. It needs C++20.
// Small programs to start from are in the project's examples/.
//
// Every operation returns an Error: none on success, otherwise a value whose
// message is ready to show. Nothing is thrown, and nothing but Run's warning
// lines is written to the terminal.
//
// The library is static only, with no ABI promise across versions: a program
// is compiled against the header of the version it links. Before 1.0,
// versions that share a minor number (0.1.x) keep this interface.
//
// What the library does to the host process:
// - The first report, or SetTimeout, sets up the process's one HTTP client,
//   which lives until the process ends. It reads the environment then, once:
//   HTTP_PROXY, HTTPS_PROXY, NO_PROXY (and their lower-case forms),
//   REQUEST_METHOD, SSL_CERT_FILE and SSL_CERT_DIR; later changes go unseen.
//   It sets up OpenSSL without its configuration file, without its error
//   texts, without the table of ciphers by name (EVP_get_cipherbyname; the
//   EVP_CIPHER_fetch of OpenSSL 3 is unaffected) and without freeing it at
//   exit, and OpenSSL does each of these at most once a process: a host
//   that wants them calls OPENSSL_init_ssl(OPENSSL_INIT_LOAD_CONFIG |
//   OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS |
//   OPENSSL_INIT_ADD_ALL_CIPHERS, nullptr) before its first report. Every
//   descriptor that appears during the set-up, one that another thread of
//   the host opens meanwhile too, is made close-on-exec.
// - The HTTP client starts a thread, which stays alive for the rest of the
//   process, once a report may be followed by another (a start report, or
//   any report after the first): it closes connections that stay idle too
//   long. A program that sends one report starts none.
// - Run starts the command in a child that shares the process's memory
//   until its exec, as vfork does (so no pthread_atfork handler runs; the
//   calling thread uses 32 KiB more of its stack meanwhile), reads its
//   output on threads of its own that call the caller's sinks, and waits
//   for it by process id (see Run). Command reads PATH when it is called.
// - No signal disposition or mask of the process changes: a broken pipe is
//   suppressed per call on the library's own connections. The descriptors
//   the library holds are close-on-exec.
// - Warning lines go to descriptor 2 (see SetLogPrefix).
//
// Threads:
// - An Error may be read, copied and compared by any number of threads at
//   once; ErrorKind constants may be used at any time, before main too.
// - The reports are safe from any thread, though only each request goes
//   out alone (see report.h); SetTimeout belongs before the first report.
// - Run is safe from any thread, each call with a description of its own;
//   a Cmd, a StringSource and each of the caller's sinks are used by one
//   thread at a time.
// - ErrorChannel and SetLogPrefix are safe from any thread.
#pragma once

#if __cplusplus < 202002L
#error "the ping library needs C++20 (-std=c++20)"
#else

#include "ping/command.h"
#include "ping/error.h"
#include "ping/io.h"
#include "ping/report.h"

#endif  // C++20
