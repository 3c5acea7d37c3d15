/*
 * Checks the exact text a command's outcome becomes: error records as objects, values unchanged,
 * refusals as strings.
 */
#include "app/commands/command_result.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace varu::app {
namespace {

TEST(CommandResult, ErrorRecordForms) {
  struct Case {
    core::CommandError error;
    const char* json;
  } cases[] = {
      {{"dev_mode_off", {}, "Turn on dev mode in Settings first.", std::nullopt},
       R"({"code":"dev_mode_off","message":"Turn on dev mode in Settings first."})"},
      {{"too_long", {{"max", std::int64_t{-40}}, {"field", std::string("name")}}, "Too long.", "chain"},
       R"({"code":"too_long","params":{"max":-40,"field":"name"},"message":"Too long.","detail":"chain"})"},
      {{"quoted", {}, "Say \"hi\"\\ \x01 héllo", std::nullopt},
       R"({"code":"quoted","message":"Say \"hi\"\\ \u0001 héllo"})"},
      {{"", {}, "", std::nullopt}, R"({"code":"","message":""})"},
  };
  for (const auto& c : cases) {
    const Response r = command_result_to_response(std::unexpected<CommandFailure>(c.error));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.json, c.json);
  }
}

TEST(CommandResult, ValuesAndRefusals) {
  EXPECT_EQ(command_result_to_response(answer_null()), (Response{true, "null"}));
  EXPECT_EQ(command_result_to_response(std::string(R"({"a":1})")), (Response{true, R"({"a":1})"}));
  EXPECT_EQ(command_result_to_response(refuse("Command x not found")), (Response{false, "\"Command x not found\""}));
}

// The byte 0xFF never occurs in UTF-8, so the record can't be written.
TEST(CommandResult, UnwritableRecordAnswersWithAString) {
  const core::CommandError bad{"bad_text", {}, std::string("broken \xff byte"), std::nullopt};
  EXPECT_FALSE(write_command_error(bad));
  const Response r = command_result_to_response(std::unexpected<CommandFailure>(bad));
  EXPECT_FALSE(r.ok);
  // `front()` on an empty string is undefined, so the test stops here if there is no text.
  ASSERT_FALSE(r.json.empty());
  EXPECT_EQ(r.json.front(), '"');
  EXPECT_NE(r.json.find("invalid UTF-8"), std::string::npos) << r.json;
}

}  // namespace
}  // namespace varu::app
