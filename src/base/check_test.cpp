/*
 * Checks that a condition that holds is evaluated once and lets the code go on, and that a failing
 * one ends the process.
 */
#include "base/check.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace varu::base {
namespace {

TEST(Dcheck, StopsWithTheConditionAndPlaceWhenItDoesntHold) {
#if !VARU_DCHECK_IS_ON
  GTEST_SKIP() << "checks are off in optimised builds";
#else
  int evaluated = 0;
  VARU_DCHECK(++evaluated == 1);
  EXPECT_EQ(evaluated, 1) << "the condition is evaluated once";
  VARU_DCHECK(std::is_same_v<int, signed int>);
  // The statement runs in a child process, so its abort leaves this one running.
  EXPECT_DEATH(VARU_DCHECK(evaluated == 2), "check_test.cpp:[0-9]+: invariant doesn't hold: evaluated == 2");
#endif
}

}  // namespace
}  // namespace varu::base
