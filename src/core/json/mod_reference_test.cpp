/*
 * Checks the exact text of written mod references, so the order of members counts as much as their
 * values.
 */
#include "core/json/mod_reference.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace varu::core::json {
namespace {

TEST(ModReference, Members) {
  nlohmann::ordered_json reason = {{"code", "breaks"}};
  serialize_name_version(reason, "mod", {"sodium", std::nullopt});
  serialize_name_version(reason, "other", {"Iris Shaders", "1.8.0"});
  reason["range"] = ">=1";
  EXPECT_EQ(reason.dump(),
            R"({"code":"breaks","mod":{"name":"sodium"},"other":{"name":"Iris Shaders","version":"1.8.0"},"range":">=1"})");

  // A version that is present but empty is still written; only an absent one is left out.
  nlohmann::ordered_json empty;
  serialize_name_version(empty, "mod", {"", ""});
  EXPECT_EQ(empty.dump(), R"({"mod":{"name":"","version":""}})");
}

}  // namespace
}  // namespace varu::core::json
