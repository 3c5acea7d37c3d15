// The content manifest: the maker's signed list of the launcher's managed
// mods, content packs and boost overlaps, checked from its verified text.
// Strict about the document, lenient about its entries: a bad entry is left
// out and recorded in `problems`.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/error.h"
#include "core/security/manifest_mod.h"
#include "core/util/time.h"

namespace varu::core::security {

enum class ManifestChannel { Production, Staging };

struct ContentManifest {
  std::uint64_t sequence = 0;
  ManifestChannel channel = ManifestChannel::Production;
  DateTime issued;
  DateTime expires;  // later than issued
  std::vector<ManifestMod> mods;  // document order, unique ids
  // A JSON object: the pack definitions that are objects, by id in ascending
  // byte order. Never null.
  std::shared_ptr<const nlohmann::ordered_json> packs;
  // The `boostOverlaps` array, or null when the document gave none.
  std::shared_ptr<const nlohmann::ordered_json> boost_overlaps;
  std::vector<EntryProblem> problems;
};

// Reads the verified `signed` text; the error is one sentence.
TextResult<ContentManifest> parse_content_manifest(std::string_view text);

}  // namespace varu::core::security
