/*
 * Pins the exact strings and the empty results of the tool-result readers, by feeding them small
 * hand-built results, failed calls and plain texts. The expected texts include the shortening
 * marks, so a changed limit or ending shows up here.
 */
#include "dev/bots/tool_results.h"

#include <gtest/gtest.h>

namespace varu::dev {
namespace {

using J = nlohmann::ordered_json;

// A null `is_error` leaves the key out, so one helper builds results with a true, false,
// non-boolean or absent flag.
J result(std::string_view text, J is_error) {
  J r{{"content", J::array({J{{"type", "text"}, {"text", text}}})}};
  if (!is_error.is_null()) r["isError"] = std::move(is_error);
  return r;
}

constexpr std::string_view kUpdate = " (this Steward doesn't have the tool: update its client mod)";

TEST(ToolResults, ErrorsAndMissingTools) {
  EXPECT_EQ(tool_error_text(result("Unknown tool: packets_stats", true)),
            "Unknown tool: packets_stats" + std::string(kUpdate));
  EXPECT_EQ(tool_error_text(result("it broke", true)), "it broke");
  // Only a boolean true marks an error: the string "true" doesn't, and the word FAILED in the text
  // has no say.
  for (J not_an_error : {J(false), J("true"), J(nullptr)}) {
    EXPECT_EQ(tool_error_text(result("FAILED badly", not_an_error)), std::nullopt) << not_an_error.dump();
  }
  EXPECT_EQ(tool_error_text(J::array()), std::nullopt);

  // The telling phrase sits in the error's detail and is capitalized, so this also covers the
  // match in any case.
  const core::Result<J> failed =
      core::fail(core::CoreError::area("dev_mcp_failed", "The call failed.", {}, "-32601 Method not found"));
  EXPECT_EQ(tool_error_text(failed), "dev_mcp_failed: The call failed. (-32601 Method not found)" + std::string(kUpdate));
  const core::Result<J> other = core::fail(core::CoreError::cancelled());
  EXPECT_EQ(tool_error_text(other), "cancelled: Cancelled.");

  // The missing-tool ending follows a text cut to 300 bytes; others to 4000.
  const std::string long_text = "no tool " + std::string(400, 'x');
  // The text has 8 + 400 = 408 bytes; cutting it at 300 leaves the 108 that the mark counts.
  EXPECT_EQ(missing_tool_text(long_text), long_text.substr(0, 300) + "\n… (108 more characters)" + std::string(kUpdate));
  EXPECT_EQ(missing_tool_text(std::string(4001, 'y')), std::string(4000, 'y') + "\n… (1 more characters)");
}

TEST(ToolResults, FailureLinePrefersTheCrossThenFail) {
  // The cross wins although the FAILED line comes first.
  EXPECT_EQ(failure_line("ok a\nstep 2 FAILED\n ✗ expected 3 "), "✗ expected 3");
  EXPECT_EQ(failure_line("ok a\r\nstep 2 FAILED\r\n"), "step 2 FAILED");
  EXPECT_EQ(failure_line("  first  \nsecond"), "first");
  EXPECT_EQ(failure_line(""), "");
  EXPECT_EQ(failure_line(std::string(300, 'z')), std::string(200, 'z') + "\n… (100 more characters)");
}

// "03/3" fails because the numbers are compared as written, and only the first count in a text
// matters.
TEST(ToolResults, RunsPassedCounts) {
  const struct {
    const char* text;
    bool failed;
  } cases[] = {
      {"3/3 runs passed", false}, {"2/3 runs passed", true}, {"all runs passed", false},
      {"done: 03/3 runs passed", true}, {"1/1 runs passed, then 0/1 runs passed", false},
  };
  for (const auto& c : cases) EXPECT_EQ(runs_failed(c.text), c.failed) << c.text;
}

// Zero waypoints are printed but a zero "stuck" is dropped, "waypoints_reached" wins over
// "reached", and negative or fractional-typed counts such as -1, 2.5 and 1.0 are left out.
TEST(ToolResults, MovementNotes) {
  const struct {
    const char* text;
    std::optional<std::string> note;
  } cases[] = {
      {R"({"distance": 12.345})", "walked 12.35 blocks"},
      {R"( {"distance": 40, "reached": 0, "stuck": 0} )", "walked 40 blocks, 0 waypoints"},
      {R"({"distance": 1, "waypoints_reached": 2, "reached": 5})", "walked 1 blocks, 2 waypoints"},
      {R"({"distance": 12.5, "waypoints_reached": 3, "stuck": 1, "teleports": 2, "skipped": 4})",
       "walked 12.5 blocks, 3 waypoints, skipped 4, stuck 1, teleports 2"},
      {R"({"distance": 3, "skipped": -1, "stuck": 2.5, "reached": 1.0})", "walked 3 blocks"},
      {R"({"distance": "far"})", std::nullopt},
      {R"([1])", std::nullopt},
      {"walked a bit", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(movement_note(c.text), c.note) << c.text;
}

}  // namespace
}  // namespace varu::dev
