/*
 * Checks the success test at both edges of its range: 199 and 300 fail, 200 and 299 pass, and 0
 * fails as well.
 */
#include "core/http/status_class.h"

#include <gtest/gtest.h>

namespace varu::core {
namespace {

TEST(StatusClass, OnlyTheTwoHundredsSucceed) {
  struct Case {
    std::uint16_t status;
    bool success;
  };
  const Case cases[] = {
      {0, false},  {100, false}, {199, false}, {200, true},  {204, true},
      {206, true}, {299, true},  {300, false}, {304, false}, {404, false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_success_status(c.status), c.success) << c.status;
}

}  // namespace
}  // namespace varu::core
