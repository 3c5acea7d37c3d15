// Writing an instance out as a `.mrpack`: its content files that Modrinth
// knows by their SHA-1 (and serves from a trusted host, with the same
// SHA-512) are listed as downloads, every other chosen file goes in under
// "overrides/". The pack is written to a temporary sibling, opened again as
// a pack, and only then renamed over the output path; on any failure the
// temporary file goes and an older file at the path stays. The instance is
// only read. Blocking; log target `varu_content::mrpack`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "content/content/target.h"
#include "content/modrinth/client.h"
#include "content/mrpack/export_files.h"
#include "core/error.h"
#include "core/json/record.h"
#include "core/task.h"

namespace varu::content {

// What the player asks for: the pack's name (trimmed; required), version
// label (trimmed; "1.0.0" when blank), optional summary and the parts.
struct ExportSpec {
  std::string name;
  std::string version;
  std::optional<std::string> summary;
  ExportParts parts;
  bool operator==(const ExportSpec&) const = default;
};

// An object, or an array of all four members in the order name, version,
// summary (may be null), parts.
core::json::Read<ExportSpec> read_export_spec(const core::json::Value& v);

struct ExportedPack {
  std::string path;
  std::uint64_t linked = 0;    // files listed as downloads
  std::uint64_t included = 0;  // files under "overrides/"
  std::uint64_t size_bytes = 0;
  bool offline = false;              // Modrinth couldn't be asked: every file went in
  std::vector<LeftOutLink> left_out;  // links out of the game folder passed over
  bool operator==(const ExportedPack&) const = default;
};

// {"path", "linked", "included", "sizeBytes", "offline", "leftOut"}: the
// last an array of {"path", "kind" ("folder" or "file")}, left out when
// empty.
nlohmann::ordered_json exported_pack_json(const ExportedPack& pack);

// A file listed in the index as a download.
struct ExportLink {
  std::string path;
  std::string sha1;
  std::string sha512;
  std::string url;
  std::uint64_t size = 0;
};

// `minecraft` and the loader's key with their versions, sorted by key;
// `export_loader_unknown` for a modded target without a loader version.
core::Result<std::map<std::string, std::string>> pack_dependencies(const ContentTarget& target);

// Sorts the override files by relative path, byte by byte and stably, and
// drops each whose path equals the one before it: of equal paths the first
// in collection order stays.
void order_override_files(std::vector<OverrideFile>& overrides);

// The index text: two-space indent, keys in the pack format's order.
core::Result<std::string> export_index_text(const ExportSpec& trimmed, const std::vector<ExportLink>& links,
                                            const std::map<std::string, std::string>& dependencies);

// Writes through a temporary sibling, opens the result as a pack, renames
// it over `output` and measures it. A write or rename the system refuses is
// `export_write_failed` {path: the output, reason: the system's words},
// "{path} couldn't be written: {reason}."; a file to go in that can't be
// read is `Io` on that file. The temporary file is marked in `marks`
// (the data folder's "cache/temp-marks"; empty: not marked) while it may
// exist, for the start-up sweep after a kill (`core::OutsideTempMark`).
core::Result<ExportedPack> place_exported_pack(const std::filesystem::path& output, std::string_view index,
                                               const std::vector<OverrideFile>& overrides, const core::TaskHandle& task,
                                               std::uint64_t linked, bool offline,
                                               const std::filesystem::path& marks = {});

// The whole export with the task's steps: `export_name_missing` and
// `export_loader_unknown` before anything is read; Modrinth failing only
// makes `offline` true.
core::Result<ExportedPack> export_modpack(ModrinthClient& client, const ContentTarget& target, const ExportSpec& spec,
                                          const std::filesystem::path& output, const core::TaskHandle& task);

}  // namespace varu::content

template <>
struct varu::core::json::Reader<varu::content::ExportSpec> {
  static Read<content::ExportSpec> read(const Value& v) { return content::read_export_spec(v); }
};
