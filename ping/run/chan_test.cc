#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ping/ping.h"

namespace ping {
namespace {

TEST(ErrorChannel, DropsWhatItHasNoRoomFor) {
  const Error a = Error::New("a"), b = Error::New("b");
  ErrorChannel none(0);
  EXPECT_FALSE(none.TryPut(a));

  ErrorChannel one(1);
  EXPECT_TRUE(one.TryPut(a));
  EXPECT_FALSE(one.TryPut(b));
  EXPECT_EQ(one.Receive(), a);  // the same error, not a copy of its text
  EXPECT_TRUE(one.TryPut(b));
  EXPECT_EQ(one.Receive(), b);
}

TEST(ErrorChannel, TryReceiveDrainsWithoutWaiting) {
  const Error a = Error::New("a"), b = Error::New("b");
  ErrorChannel ch(2);
  EXPECT_EQ(ch.TryReceive(), std::nullopt);
  EXPECT_TRUE(ch.TryPut(a));
  EXPECT_TRUE(ch.TryPut(b));
  EXPECT_EQ(ch.TryReceive(), a);  // in order, the errors themselves
  EXPECT_TRUE(ch.TryPut(a));      // the place it left is free again
  EXPECT_EQ(ch.TryReceive(), b);
  EXPECT_EQ(ch.TryReceive(), a);
  EXPECT_EQ(ch.TryReceive(), std::nullopt);

  // A queued none is an error like any other, told apart from the empty
  // channel.
  EXPECT_TRUE(ch.TryPut(Error()));
  std::optional<Error> none = ch.TryReceive();
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(*none);
}

TEST(ErrorChannel, ZeroCapacityHandsToAWaitingReceiver) {
  const Error a = Error::New("a");
  ErrorChannel ch(0);
  Error got;
  std::thread receiver([&] { got = ch.Receive(); });
  // Only a receiver that is already waiting takes it, so offer until one is.
  while (!ch.TryPut(a))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  receiver.join();
  EXPECT_EQ(got, a);
  EXPECT_FALSE(ch.TryPut(a));  // nobody waits any more
}

}  // namespace
}  // namespace ping
