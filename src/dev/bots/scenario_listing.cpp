/*
 * Turns scenario files on disk into listing entries and those entries into JSON. For each source,
 * the scan expands its patterns, checks each file found and records either the scenario's fields
 * or its error text, so a broken file still shows up in the list. Nothing is kept between scans:
 * each one reads the files again.
 */
#include "dev/bots/scenario_listing.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "base/ascii.h"
#include "core/command_error.h"
#include "core/json/record_fields.h"
#include "core/util/fs.h"
#include "core/util/glob.h"
#include "core/util/path_name.h"
#include "core/util/utf8.h"
#include "dev/bots/scenario.h"

namespace varu::dev {

namespace fs = std::filesystem;

namespace {

// Duplicates are dropped within one source only, so a file that two sources match is listed once
// for each of them.
std::vector<fs::path> matching_files(const ScenarioSource& source) {
  std::vector<fs::path> found;
  for (const std::string& pattern : source.patterns) {
    // The folder's own name may hold glob characters: it is matched as it is.
    const std::string full =
        fs::path(pattern).is_absolute() ? pattern : core::glob_escape(source.root.string()) + "/" + pattern;
    auto paths = core::expand_glob(full);
    // A pattern that can't be expanded adds nothing, and the source's other patterns still count.
    if (!paths) continue;
    for (fs::path& p : *paths) {
      std::error_code ec;
      if (!fs::is_regular_file(p, ec) || ec) continue;
      if (std::find(found.begin(), found.end(), p) == found.end()) found.push_back(std::move(p));
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Checks the file with no overrides, so the entry shows the file's own server, bot count and
// duration.
core::Result<Scenario> check_file(const fs::path& path, std::string_view fallback) {
  auto text = core::read_whole_file(path);
  if (!text) return core::fail(std::move(text).error());
  if (!core::utf8_valid(*text)) {
    return core::fail(core::CoreError::invalid_data(core::path_display(path), "the file isn't UTF-8 text"));
  }
  return parse_scenario_text(*text, fallback, {});
}

// Counts the bots each behavior really gets, not the number it asks for. With 5 bots and one
// behavior wanting 2, the lines are "2 × " with its summary, then "3 × idle".
std::vector<std::string> behavior_lines(const Scenario& s) {
  const BehaviorAssignment assignment = assign_behaviors(s.behaviors, s.bots);
  std::vector<std::size_t> counts(s.behaviors.size(), 0);
  std::size_t idle = 0;
  for (const auto& b : assignment.bots) {
    if (b) {
      ++counts[*b];
    } else {
      ++idle;
    }
  }
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < s.behaviors.size(); ++i) {
    // A behavior that got no bots has no line.
    if (counts[i] > 0) lines.push_back(fmt::format("{} × {}", counts[i], behavior_summary(s.behaviors[i])));
  }
  if (idle > 0) lines.push_back(fmt::format("{} × idle", idle));
  return lines;
}

}  // namespace

std::vector<ScenarioEntry> scan_scenarios(const std::vector<ScenarioSource>& sources) {
  std::vector<ScenarioEntry> entries;
  for (const ScenarioSource& source : sources) {
    for (const fs::path& path : matching_files(source)) {
      const std::string fallback = core::path_display(path.stem());
      ScenarioEntry entry{.file = core::path_display(path), .workspace = source.workspace};
      auto scenario = check_file(path, fallback);
      if (!scenario) {
        // No parsed name exists here, so the file's stem stands in: "lobby.json" is listed as
        // "lobby".
        entry.name = fallback;
        std::string error = core::error_user_message(scenario.error());
        // The message names at most the first mistake; the detail holds them all, one per line.
        if (auto detail = core::error_detail(scenario.error())) error += "\n" + *detail;
        entry.error = std::move(error);
      } else {
        entry.name = scenario->name;
        entry.description = scenario->description;
        entry.server = scenario->server;
        entry.bots = scenario->bots;
        entry.duration_s = scenario->duration_s;
        entry.record_packets = scenario->record_packets;
        entry.packs = scenario->packs;
        entry.behaviors = behavior_lines(*scenario);
      }
      entries.push_back(std::move(entry));
    }
  }
  // Ignores ASCII case. Entries with equal names keep the order of their sources, then of their
  // paths, which is why the sort must be stable.
  std::stable_sort(entries.begin(), entries.end(), [](const ScenarioEntry& a, const ScenarioEntry& b) {
    return base::lower_ascii(a.name) < base::lower_ascii(b.name);
  });
  return entries;
}

nlohmann::ordered_json scenario_entry_json(const ScenarioEntry& e) {
  namespace rows = core::json::rows;
  return core::json::WriteFields{
      rows::field("behaviors", e.behaviors),
      rows::field("bots", e.bots),
      rows::field("description", e.description),
      rows::field("durationS", e.duration_s),
      rows::field("error", e.error),
      rows::field("file", e.file),
      rows::field("name", e.name),
      rows::field("packs", e.packs),
      rows::field("recordPackets", e.record_packets),
      rows::field("server", e.server),
      rows::field("workspace", e.workspace),
  }
      .write();
}

}  // namespace varu::dev
