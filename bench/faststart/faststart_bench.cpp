// Starts a fake game that loads a few thousand classes at start (compiled
// here with the system JDK), first without fast start and then with the
// archive that fast start records and builds, in one run; prints the median
// start-to-exit times and their ratio (goal: at most 0.7).
//
//   varu_faststart_bench [rounds] [classes]
#include <stdlib.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/report.h"
#include "bench/timing.h"
#include "game/java/child_process.h"
#include "game/launch/fast_start.h"
#include "tests/support/fake_java.h"
#include "tests/support/fake_many_classes.h"

namespace fs = std::filesystem;
namespace fast_start = varu::game::launch::fast_start;
using varu::bench::Clock;
using varu::bench::median;
using varu::bench::ms_since;
using varu::game::launch::command::GameCommand;

namespace {

// The time runs from just before the child is started until `run_child` hands back its result, so
// JVM start and exit are both in it. A run that fails or doesn't exit successfully ends the whole
// benchmark with status 1, so its time never reaches a median.
double run_ms(const GameCommand& command) {
  varu::game::java::ChildSpec spec;
  spec.program = command.program;
  spec.args = command.args;
  spec.limit = std::chrono::seconds(120);
  auto start = Clock::now();
  auto ran = varu::game::java::run_child(spec);
  double ms = ms_since(start);
  if (!ran || !ran->success()) {
    fmt::print(stderr, "the fake game failed\n");
    std::exit(1);
  }
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  // `atoi` gives 0 for text that isn't a number, so "abc" means one round, not the default 7.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const int classes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3000;
  auto java = varu::testing::system_jdk_java();
  if (!java) {
    fmt::print(stderr, "no JDK on this machine\n");
    return 1;
  }
  std::string pattern = (fs::temp_directory_path() / "varu-faststart-XXXXXX").string();
  // `mkdtemp` writes the chosen name over the X's in `pattern`, so `dir` may only be taken from it
  // after this call.
  if (!::mkdtemp(pattern.data())) return 1;
  const fs::path dir = pattern;
  auto jar = varu::testing::build_many_classes_jar(dir, classes);
  if (!jar) {
    fmt::print(stderr, "compiling the fake game failed\n");
    return 1;
  }

  GameCommand plain;
  plain.program = *java;
  plain.args = {"-Xmx256m", "-cp", jar->string(), varu::testing::kManyClassesMain};
  fast_start::PrepareInput in;
  in.java_major = 17;
  in.instance_dir = dir / "inst";
  in.game_dir = dir / "inst/minecraft";
  in.main_class = varu::testing::kManyClassesMain;
  in.classpath = {*jar};

  // `prepare` gets a copy, so `plain` stays the command without fast start for the baseline runs
  // below. The order matters: prepare, run the game once, report its exit, then wait for the
  // build.
  GameCommand record = plain;
  auto recorded = fast_start::prepare(in, record);
  if (!recorded || !recorded->job) return 1;
  run_ms(record);
  fast_start::after_exit(*recorded, true, 0, {});
  auto build_start = Clock::now();
  while (fast_start::build_in_flight(recorded->dir)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  double build_s = std::chrono::duration<double>(Clock::now() - build_start).count();
  GameCommand use = plain;
  auto used = fast_start::prepare(in, use);
  // Without this check a missing archive would go unnoticed: both sides would run alike and the
  // ratio would come out near 1.
  if (fast_start::mode_label(used) != "use") {
    fmt::print(stderr, "no archive was built\n");
    return 1;
  }

  run_ms(plain);  // warm the file cache for both
  run_ms(use);
  std::vector<double> without, with;
  // The two sides take turns, so a slow spell of the machine falls on both series and not on one
  // alone.
  for (int i = 0; i < rounds; ++i) {
    without.push_back(run_ms(plain));
    with.push_back(run_ms(use));
  }
  // Medians of 1000 ms without and 650 ms with the archive give a ratio of 0.650, within the goal.
  const double a = median(without), b = median(with);
  fmt::print("fake game of {} classes, {} rounds (archive built in {:.1f} s at nice 19)\n", classes, rounds, build_s);
  fmt::print("without archive: {:.1f} ms\n", a);
  fmt::print("with archive:    {:.1f} ms\n", b);
  varu::bench::report("faststart: with archive / without", b, a, 0.7);
  fmt::print("ratio with/without: {:.3f} (goal <= 0.7)\n", b / a);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
