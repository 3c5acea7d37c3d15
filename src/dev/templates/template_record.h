// `templates.json` in the dev home's `clients` folder: what the dev host put
// into each test-client template instance, under the template's key (the
// Minecraft version, or "{version}+{workspace}" when the template carries a
// workspace's client mods), so that a later spawn can reuse a template that
// is still current.
//
// Reading is strict about the records: a missing required member, a member
// given twice in one record, a value of the wrong type or trailing text
// loses the whole file (it reads as empty). Members no field names are
// skipped, and a key given twice at the top level keeps its later record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace varu::dev {

// A jar in a mods folder with its SHA-1 (lowercase hex).
struct ModFile {
  std::string file;  // the file name, no folder part
  std::string sha1;
  bool operator==(const ModFile&) const = default;
};

struct TemplateRecord {
  std::string minecraft;
  std::string instance_id;
  std::optional<std::string> loader_version;
  std::string steward_sha1;
  std::vector<ModFile> mods;  // the template's mods folder when its preparation ended
  std::string mods_hash;
  std::optional<std::int64_t> data_version;
  std::uint32_t optimized = 0;  // the revision of the optimized pack applied
  std::optional<std::string> workspace;
  std::vector<std::string> modrinth;  // the workspace's Modrinth client mods, as written
  std::vector<ModFile> jars;          // the workspace's client mod jars, as copied
  std::string updated_at;             // RFC 3339, UTC
  bool operator==(const TemplateRecord&) const = default;
};

// Keys in ascending byte order.
using TemplateMap = std::map<std::string, TemplateRecord, std::less<>>;

// The key of a template: the Minecraft version, with "+{workspace}" when it
// carries a workspace's client mods.
std::string template_key(std::string_view minecraft, const std::optional<std::string>& workspace);
std::string template_key(const TemplateRecord& record);

// The file's records; an empty map when it is missing, can't be read or
// doesn't read as a whole. Never fails, logs nothing. Blocking.
TemplateMap load_templates(const std::filesystem::path& file);
// The same over the file's text.
TemplateMap parse_templates(std::string_view text);

// The map as the file's text: two spaces a level, "{}" when empty, no line
// break at the end; optional members only when given, `modrinth` and `jars`
// only when not empty, `mods` always.
core::Result<std::string> templates_text(const TemplateMap& templates);

// Writes the whole map as a private file (mode 0600), creating the folders.
// `Json` "templates.json" when it can't be written as JSON, else the write's
// `Io` error. Blocking.
core::Status write_templates(const std::filesystem::path& file, const TemplateMap& templates);

}  // namespace varu::dev
