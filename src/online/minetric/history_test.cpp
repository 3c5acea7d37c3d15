/*
 * Checks the history reader with bodies it accepts and bodies it refuses, then the written JSON.
 * The accepted bodies show which points are dropped without an error, and the refused ones show
 * what fails the whole answer.
 */
#include "online/minetric/history.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace varu::online {
namespace {

// 2026-01-02 at 09:00, 10:00, 11:00 UTC in Unix milliseconds.
constexpr std::int64_t k9 = 1767344400000, k10 = k9 + 3'600'000, k11 = k10 + 3'600'000;

TEST(MinetricHistory, Points) {
  struct Case {
    std::string body;
    ServerHistory want;
  };
  // In the first row 09:00 comes after 10:00 and is dropped, 3.5 rounds to 4, and -1 gives no
  // count though its time stays. In the second, 12:00+02:00 is the same instant as 10:00Z, so the
  // first point and its count of 1 are kept.
  const std::vector<Case> cases{
      {R"({"range":"24h","points":[{"at":"2026-01-02T10:00:00Z","avg":3.5},{"at":"2026-01-02T09:00:00Z","avg":1},)"
       R"({"at":"2026-01-02T11:00:00.250Z","avg":-1}]})",
       {"24h", {k10, k11 + 250}, {4, std::nullopt}}},
      {R"({"points":[{"at":"2026-01-02T12:00:00+02:00","avg":1},{"at":"2026-01-02T10:00:00Z","avg":2}]})",
       {"", {k10}, {1}}},
      {R"({"points":[{"at":"2026-01-02","avg":1},{"at":"","avg":1},{"avg":1},{"at":null},)"
       R"({"at":"2026-01-02T10:00:00Z","avg":null}]})",
       {"", {k10}, {std::nullopt}}},
      {R"({"range":"7d"})", {"7d", {}, {}}},
      {R"({"range":null,"points":null,"other":[1,2]})", {"", {}, {}}},
  };
  for (const auto& c : cases) {
    auto got = decode_server_history(c.body);
    ASSERT_TRUE(got) << c.body << " " << got.error().to_string();
    EXPECT_EQ(*got, c.want) << c.body;
  }
}

TEST(MinetricHistory, Refusals) {
  // A null list of points is accepted above, but a null inside the list is refused, as is a
  // repeated key or text after the document.
  for (std::string body : {R"({"points":[null]})", R"({"points":[{"at":5}]})", R"({"points":[{"avg":"3"}]})",
                           R"({"range":"a","range":"b"})", R"({"points":{}})", R"({} x)", "[]", ""}) {
    auto got = decode_server_history(body);
    ASSERT_FALSE(got) << body;
    const auto* j = got.error().get<core::JsonError>();
    ASSERT_TRUE(j) << body;
    EXPECT_EQ(j->context, "Minetric's history");
  }
}

TEST(MinetricHistory, Written) {
  // The absent second count must be written as null, so that it still lines up with its time.
  const ServerHistory h{"24h", {k9, k10}, {3, std::nullopt}};
  EXPECT_EQ(write_server_history(h).dump(), R"({"range":"24h","times":[1767344400000,1767348000000],"players":[3,null]})");
}

}  // namespace
}  // namespace varu::online
