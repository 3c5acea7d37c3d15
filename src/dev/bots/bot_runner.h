// One bot-test run from its first spawned bot to its written report: the
// bots spawned in batches of 8, their recordings and behaviors started, the
// server sampled and the bots watched every period until the run's end, the
// short behaviors waited for and the rest cut, the packets collected, the
// bots stopped, the run judged and `report.json` and `report.md` written.
// The status is updated under the run's lock and its copies emitted through
// the sink as the run goes; cancellation cuts short what is under way, but
// the collection, the stops and the report always happen.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dev/bots/bot_host.h"
#include "dev/bots/report.h"
#include "dev/bots/run_shared.h"
#include "dev/bots/scenario.h"
#include "dev/manager/dev_event.h"

namespace varu::dev {

inline constexpr std::size_t kSpawnBatch = 8;

struct RunPlan {
  Scenario scenario;
  std::string id;
  std::filesystem::path dir;  // exists when the run starts
  std::vector<std::string> names;
  // Per bot, the index of its behavior in the scenario's, or none.
  std::vector<std::optional<std::size_t>> assignment;
  // The assignment's notes: the report's first warnings.
  std::vector<std::string> notes;
  std::optional<std::string> file;
  RunTimes times;
};

// Where the run's status copies go.
using RunSink = std::function<void(const TestStatus&)>;

// The whole run; never fails: every failure ends up in the report (its
// error, a bot's fields or a warning). Sets the run's finished signal after
// the final status went out, and answers once the behaviors it cut have
// ended too. Blocking: run it on a task of its own.
Report run_bot_test(const RunPlan& plan, const std::shared_ptr<BotHost>& host, const RunSink& sink,
                    const std::shared_ptr<RunShared>& run);

}  // namespace varu::dev
