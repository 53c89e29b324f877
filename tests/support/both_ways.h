// Runs a suite's tests twice: with relays moving bytes inside the kernel
// wherever the destination allows it, and with relays reading and writing
// every chunk, the way they go wherever the kernel refuses.
#pragma once

#include <gtest/gtest.h>

#include "ping/run/relay.h"

namespace ping {

class BothWays : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { moveInKernel(GetParam()); }
  void TearDown() override { moveInKernel(true); }
};

inline std::string wayName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "InKernel" : "ReadWrite";
}

// For each suite derived from BothWays: INSTANTIATE_BOTH_WAYS(Suite);
#define INSTANTIATE_BOTH_WAYS(suite)                                \
  INSTANTIATE_TEST_SUITE_P(, suite, ::testing::Values(true, false), \
                           ::ping::wayName)

}  // namespace ping
