/*
 * Turns a run's summary into a JSON object whose keys appear in the order of the assignments,
 * since `ordered_json` keeps insertion order; moving a line changes the output.
 */
#include "dev/records/runs.h"

#include <nlohmann/json.hpp>

namespace varu::dev {

nlohmann::ordered_json write_run_summary(const ServerRunSummary& r) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["number"] = r.number;
  o["startSeq"] = r.start_seq;
  if (r.end_seq) o["endSeq"] = *r.end_seq;
  o["startedAt"] = r.started_at;
  if (r.ready_ms) o["readyMs"] = *r.ready_ms;
  if (r.ended_at) o["endedAt"] = *r.ended_at;
  if (r.end) o["end"] = *r.end;
  // The test is for presence, not for value, so an exit code of 0 is written too.
  if (r.exit_code) o["exitCode"] = *r.exit_code;
  if (r.adopted) o["adopted"] = true;
  if (r.truncated) o["truncated"] = true;
  if (!r.slowest.empty()) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const PluginTiming& t : r.slowest) list.push_back({{"plugin", t.plugin}, {"ms", t.ms}});
    o["slowest"] = std::move(list);
  }
  o["exceptions"] = r.exceptions;
  return o;
}

}  // namespace varu::dev
