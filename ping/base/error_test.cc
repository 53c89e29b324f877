/*
 * Tests Error: identity-based matching through Mark and Wrap, system error texts with their errno
 * datum, and tagged datum lookup through causes.
 */
#include <errno.h>
#include <gtest/gtest.h>

#include "ping/base/datum.h"
#include "ping/base/sys.h"
#include "ping/ping.h"

namespace ping {
namespace {

TEST(Error, IsFindsKindAndCauseByIdentityNotText) {
  Error cause = Error::New("http: 404 Not Found");
  Error err = Mark(PingError, cause);
  EXPECT_EQ(err.message(), "ping: http: 404 Not Found");
  EXPECT_TRUE(Is(err, PingError));
  EXPECT_TRUE(Is(err, cause));
  EXPECT_FALSE(Is(err, Error::New("ping")));  // same text, other value
  Error outer = Error::Wrap("outer", {Error::New("x"), err});
  EXPECT_TRUE(Is(outer, cause));
  Error copy = err;
  EXPECT_TRUE(copy == err);
  // A null error is never an instance of any kind.
  EXPECT_FALSE(Is(Error(), PingError));
}

TEST(Error, SystemErrorText) {
  const struct {
    int errnum;
    const char* want;
  } cases[] = {
      {EACCES, "permission denied"},
      {ENOENT, "no such file or directory"},
      {ENOEXEC, "exec format error"},
      {EPIPE, "broken pipe"},
      {ENOSPC, "no space left on device"},
      {4242, "errno 4242"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.errnum);
    EXPECT_EQ(sysErrorText(c.errnum), c.want);
  }
  // SysErrno reaches the errno datum through the Mark wrapper's causes, as checked below.
  Error err = Error::Sys("pipe2", EMFILE);
  EXPECT_EQ(err.message(), "pipe2: too many open files");
  EXPECT_EQ(SysErrno(Mark(PingError, err)), EMFILE);
  EXPECT_EQ(SysErrno(Error::New("x")), std::nullopt);
}

TEST(Error, DatumIsFoundUnderItsOwnTagInTheCauses) {
  // Two separate statics have different addresses, so a datum stored under tag is not found under
  // other.
  static const int tag = 0, other = 0;
  Error d = withDatum("d", &tag, 42);
  Error err = Error::Wrap("w", {Error::New("x"), d});
  EXPECT_EQ(d.message(), "d");
  EXPECT_EQ(datum(err, &tag), 42);
  EXPECT_EQ(datum(err, &other), std::nullopt);
  EXPECT_EQ(datum(Error(), &tag), std::nullopt);
}

}  // namespace
}  // namespace ping
