/*
 * Compares the summary's JSON as exact text, so that key order counts as well as content, once
 * with the optional values unset and once with them set.
 */
#include "dev/records/runs.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace varu::dev {
namespace {

TEST(RunSummaryJson, OptionalKeys) {
  // `exceptions` is 0 and still appears in the output, while the unset optionals, false flags and
  // empty list leave no key.
  ServerRunSummary running{.number = 2, .start_seq = 10, .started_at = 1000, .exceptions = 0};
  EXPECT_EQ(write_run_summary(running).dump(), R"({"number":2,"startSeq":10,"startedAt":1000,"exceptions":0})");
  ServerRunSummary ended{.number = 1, .start_seq = 0, .end_seq = 9, .started_at = 5, .ready_ms = 700, .ended_at = 9000,
                         .end = "crashed", .exit_code = -1, .adopted = true, .truncated = true,
                         .slowest = {{"A", 12}}, .exceptions = 3};
  EXPECT_EQ(write_run_summary(ended).dump(),
            R"({"number":1,"startSeq":0,"endSeq":9,"startedAt":5,"readyMs":700,"endedAt":9000,"end":"crashed",)"
            R"("exitCode":-1,"adopted":true,"truncated":true,"slowest":[{"plugin":"A","ms":12}],"exceptions":3})");
}

}  // namespace
}  // namespace varu::dev
