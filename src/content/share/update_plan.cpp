/*
 * Builds the JSON answer for an update plan, taking plain values as they are and passing versions,
 * changes and problems to their own writers.
 */
#include "content/share/update_plan.h"

#include <nlohmann/json.hpp>

#include "content/mrpack/backup.h"
#include "content/resolve/why.h"

namespace varu::content {

using nlohmann::ordered_json;

// Starting from `array()` makes an empty list come out as `[]`; a default-constructed value would
// be null.
ordered_json serialize_file_problems(const std::vector<FileReport>& files) {
  ordered_json out = ordered_json::array();
  for (const FileReport& f : files) {
    ordered_json problems = ordered_json::array();
    for (const Why& why : f.reasons) problems.push_back(why_json(why));
    out.push_back(ordered_json{{"file", f.name}, {"title", f.title}, {"problems", std::move(problems)}});
  }
  return out;
}

namespace {

ordered_json replaced_links_json(const std::vector<ReplacedLink>& links) {
  ordered_json out = ordered_json::array();
  // nlohmann builds an object here because each inner list is a pair starting with a text. One
  // entry of another shape would turn the whole value into an array.
  for (const ReplacedLink& l : links) out.push_back(ordered_json{{"path", l.path}, {"to", l.to}});
  return out;
}

}  // namespace

ordered_json write_update_plan(const UpdatePreview& plan) {
  // `ordered_json` keeps insertion order, so moving a line here moves its key in the answer.
  return ordered_json{{"from", pack_version_json(plan.from)},
                      {"to", pack_version_json(plan.to)},
                      {"older", plan.older},
                      {"changes", update_report_json(plan.changes)},
                      {"conflicts", plan.conflicts},
                      {"clashes", serialize_file_problems(plan.clashes)},
                      {"ownFiles", plan.own_files},
                      {"downloadBytes", plan.download_bytes},
                      {"restoreBytes", plan.restore_bytes},
                      {"replacedLinks", replaced_links_json(plan.replaced_links)}};
}

}  // namespace varu::content
