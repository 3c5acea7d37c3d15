/*
 * Checks state names and ends for each kind of status, then writes and reads prepare.json in a
 * temporary folder. Both tests run through a table of cases, with the input traced so that a
 * failure names its case.
 */
#include "dev/process/run_status.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

using testing::TempDir;

TEST(RunStatusNames, StatesAndEnds) {
  struct Case {
    RunStatus status;
    const char* name;
    bool ended;
  };
  // RunEnded appears three times because its name depends on `crashed`; the last of them shows
  // that a crash needs no exit code.
  const Case cases[] = {
      {RunStarting{}, "starting", false},
      {RunRunning{1200}, "running", false},
      {RunStopping{}, "stopping", false},
      {RunEnded{0, false}, "stopped", true},
      {RunEnded{1, true}, "crashed", true},
      {RunEnded{std::nullopt, true}, "crashed", true},
      {RunNotRunning{}, "stopped", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run_state_name(c.status), c.name);
    EXPECT_EQ(run_status_ended(c.status), c.ended);
  }
}

TEST(PrepareTimesFile, ReadsWhatIsThereAndNeverFails) {
  TempDir dir;
  // Nothing has been written yet, so this is the missing file.
  EXPECT_EQ(read_prepare_times(dir.path()), PrepareTimes{});
  write_prepare_times(dir.path(), PrepareTimes{});
  EXPECT_EQ(TempDir::read(dir / "prepare.json"), "{}");
  write_prepare_times(dir.path(), PrepareTimes{1500, 300});
  EXPECT_EQ(TempDir::read(dir / "prepare.json"), R"({"rebuild_ms":1500,"setup_ms":300})");
  EXPECT_EQ(read_prepare_times(dir.path()), (PrepareTimes{1500, 300}));
  struct Case {
    const char* text;
    PrepareTimes want;
  };
  // The first two keep the good value beside an unknown key or a null. The other four give no
  // times; with `setup_ms` repeated, neither 1 nor 2 wins.
  const Case cases[] = {
      {R"({"setup_ms": 7, "other": [1]})", {std::nullopt, 7}},
      {R"({"setup_ms": null, "rebuild_ms": 2})", {2, std::nullopt}},
      {R"({"setup_ms": -1})", {}},
      {R"({"setup_ms": 1, "setup_ms": 2})", {}},
      {R"([1, 2])", {}},
      {"{", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    dir.write("prepare.json", c.text);
    EXPECT_EQ(read_prepare_times(dir.path()), c.want);
  }
}

}  // namespace
}  // namespace varu::dev
