/*
 * Checks the phrase lookup against codes with and without a registered phrase. Lying in a known
 * class isn't enough: 299 and 599 must give none, just as 0 and 999 do.
 */
#include "core/http/status.h"

#include <gtest/gtest.h>

namespace varu::core {
namespace {

TEST(HttpReasonPhrase, KnowsTheRegisteredCodesOnly) {
  struct Case {
    std::uint16_t status;
    std::optional<std::string_view> phrase;
  } cases[] = {
      {100, "Continue"},     {200, "OK"},        {401, "Unauthorized"},        {413, "Payload Too Large"},
      {511, "Network Authentication Required"},  {0, std::nullopt},            {299, std::nullopt},
      {306, std::nullopt},   {599, std::nullopt}, {999, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(http_reason_phrase(c.status), c.phrase) << c.status;
}

}  // namespace
}  // namespace varu::core
