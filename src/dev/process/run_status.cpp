/*
 * Tells whether a run has ended and what its state is called, and keeps a server's prepare times
 * in prepare.json. The status functions only look at which alternative the variant holds and touch
 * no file. The prepare times are best effort both ways: neither the reader nor the writer reports
 * an error to its caller.
 */
#include "dev/process/run_status.h"

#include <nlohmann/json.hpp>

#include "core/command_error.h"
#include "core/json/record.h"
#include "core/json/writer.h"
#include "core/log.h"
#include "core/util/fs.h"

namespace varu::dev {

namespace json = core::json;

bool run_status_ended(const RunStatus& status) {
  return std::holds_alternative<RunEnded>(status) || std::holds_alternative<RunNotRunning>(status);
}

std::string_view run_state_name(const RunStatus& status) {
  if (std::holds_alternative<RunStarting>(status)) return "starting";
  if (std::holds_alternative<RunRunning>(status)) return "running";
  if (std::holds_alternative<RunStopping>(status)) return "stopping";
  // The flag decides, not the exit code: code 1 with `crashed` false is still "stopped".
  if (const auto* ended = std::get_if<RunEnded>(&status)) return ended->crashed ? "crashed" : "stopped";
  // Only RunNotRunning gets here now, but an alternative added later would also read as "stopped"
  // unless it gets its own test above.
  return "stopped";
}

PrepareTimes read_prepare_times(const std::filesystem::path& record_folder) {
  auto bytes = core::read_whole_file(record_folder / "prepare.json");
  if (!bytes) return {};
  auto times = json::read_document(*bytes, "prepare.json", [](const json::Value& v) -> json::Read<PrepareTimes> {
    PrepareTimes t;
    VARU_TRY_VOID(json::read_record(v, {.name = "PrepareTimes", .positional = false},
                                    {json::field("rebuild_ms", t.rebuild_ms), json::field("setup_ms", t.setup_ms)}));
    return t;
  });
  // A failed read drops both times, even one already read, because `t` is lost with the error.
  return times ? *times : PrepareTimes{};
}

void write_prepare_times(const std::filesystem::path& record_folder, const PrepareTimes& times) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  json::put(o, "rebuild_ms", times.rebuild_ms, json::Absent::Omit);
  json::put(o, "setup_ms", times.setup_ms, json::Absent::Omit);
  auto text = json::write_compact(o, "prepare.json");
  // An earlier prepare.json stays in place.
  if (!text) return;
  if (auto written = core::write_atomic(record_folder / "prepare.json", *text); !written) {
    core::log::debug("varu_dev::manager", "couldn't keep the prepare times: {}",
                     core::error_detail(written.error()).value_or(""));
  }
}

}  // namespace varu::dev
