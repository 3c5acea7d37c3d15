// Content pack definitions: the reader every definition passes (JSON form
// and checks), the built-in optimized pack and the choice between it and the
// signed content manifest's newer copy. Definitions handed out live until
// the process ends and never change.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "content/content/pack_definition.h"
#include "core/error.h"
#include "core/json/document.h"

namespace varu::core::security {
struct ContentManifest;
}

namespace varu::content {

inline constexpr std::string_view kOptimizedPackId = "varu-optimized";

// Reads and checks a definition: every key required, others ignored, a key
// given twice refused; then the loader is "fabric", there is a set, every
// set has predicates and mods, project ids are 8 ASCII letters or digits and
// not repeated within a set. The error is the reader's text or the check's
// sentence.
core::TextResult<PackDefinition> read_pack_definition(const core::json::Value& value);
core::TextResult<PackDefinition> read_pack_definition(const nlohmann::ordered_json& value);

// The built-in "varu-optimized.json", read on first use.
const PackDefinition& builtin_pack_definition();

// The optimized pack to use: the manifest's "varu-optimized" entry when it
// reads, has that id and is not older than the built-in one, else the
// built-in one. An entry that doesn't read is warned about once per text.
const PackDefinition& optimized_pack_definition(const core::security::ContentManifest* manifest);
// The same with the process's current content manifest.
const PackDefinition& optimized_pack_definition_2();

}  // namespace varu::content
