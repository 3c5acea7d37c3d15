// What the share commands show of a recipe: its summary (name, version,
// loader, counts per kind, missing entries, file paths, server, sharer) and
// the small member views that the commands and the sent record write alike.
// Each view adds members to a JSON object the caller is writing, in a fixed
// key order; an absent value leaves its key out unless said otherwise.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "content/share/spec.h"

namespace varu::content {

struct SpecCounts {
  std::uint64_t mods = 0;
  std::uint64_t resource_packs = 0;
  std::uint64_t shaders = 0;
  std::uint64_t datapacks = 0;
  bool operator==(const SpecCounts&) const = default;
};

struct SpecSummary {
  std::string name;
  std::string minecraft;
  std::vector<SpecMissing> missing;
  std::vector<std::string> files;  // paths only
  std::optional<std::string> icon;
  SpecLoader loader;
  std::optional<SpecServer> server;
  std::optional<std::string> shared_by;
  SpecCounts counts;  // every content entry, turned-off ones too
  bool operator==(const SpecSummary&) const = default;
};

// One content entry as a list shows it: its kind, display name and flag.
struct SpecItem {
  SpecContentKind kind = SpecContentKind::Mod;
  std::string name;
  bool enabled = true;
  bool operator==(const SpecItem&) const = default;
};

SpecSummary summarize_spec(const Spec& spec);

// "summary": {name, icon?, minecraft, loader, counts, missing, files,
// server?, sharedBy?}
void serialize_spec_summary(nlohmann::ordered_json& out, const SpecSummary& summary);
// "files": [{path, content}]
void serialize_spec_files(nlohmann::ordered_json& out, const std::vector<SpecFile>& files);
// "server": null without a server, else {address, name?}
void serialize_spec_server(nlohmann::ordered_json& out, const std::optional<SpecServer>& server);
// `key`: [{kind, name, enabled}]
void serialize_spec_items(nlohmann::ordered_json& out, std::string_view key, const std::vector<SpecItem>& items);
// "kind": "mod", "resourcepack", "shader" or "datapack"
void serialize_spec_kind(nlohmann::ordered_json& out, SpecContentKind kind);

// Compact JSON text, text that isn't UTF-8 replaced.
std::string compact_json(const nlohmann::ordered_json& j);

}  // namespace varu::content
