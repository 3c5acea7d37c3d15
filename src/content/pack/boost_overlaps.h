// The mods that overlap the launcher's Boost feature, which the front end
// mentions before a launch: the reader and its filter, the built-in list and
// the choice between it and the signed content manifest's `boostOverlaps`.
// Lists handed out live until the process ends and never change.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/error.h"
#include "core/json/document.h"

namespace varu::core::security {
struct ContentManifest;
}

namespace varu::content {

struct BoostOverlap {
  std::string project_id;
  std::string slug;
  std::string title;
  std::vector<std::string> features;  // known Boost feature names, in the order given
  bool operator==(const BoostOverlap&) const = default;
};

// Reads a JSON array of overlaps (every key required, others ignored, a key
// given twice refused), keeps only the known feature names, and drops
// entries left without a feature or whose project id isn't 8 bytes long.
// The error is the reader's text.
core::TextResult<std::vector<BoostOverlap>> read_boost_overlaps(const core::json::Value& value);
core::TextResult<std::vector<BoostOverlap>> read_boost_overlaps(const nlohmann::ordered_json& value);

// The built-in "boost-overlaps.json" list, read on first use.
const std::vector<BoostOverlap>& builtin_boost_overlaps();

// The manifest's list when it gives one that reads (an empty one too), else
// the built-in list. An entry that doesn't read is warned about once per text.
const std::vector<BoostOverlap>& boost_overlaps(const core::security::ContentManifest* manifest);

// One entry as the front end reads it: {projectId, slug, title, features}.
nlohmann::ordered_json boost_overlap_json(const BoostOverlap& overlap);

// The front end's list, from the process's current content manifest: each
// entry as `boost_overlap_json`, in list order.
nlohmann::ordered_json content_boost_overlaps();

}  // namespace varu::content
