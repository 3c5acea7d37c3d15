// What an instance has installed from Modrinth, read from a snapshot of its
// `content.json` (no lock: the snapshot may be about to change), and the
// hashes of many content files for an export, reusing those the index holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "content/content/index.h"
#include "content/content/target.h"
#include "content/util/file_names.h"
#include "core/task.h"

namespace varu::content {

struct InstalledProject {
  std::string version_id;
  std::string date_published;
  std::vector<Dependency> incompatible;
  std::string file;  // the name inside its folder, ".disabled" included
  ContentFolder folder = ContentFolder::Mods;
  bool operator==(const InstalledProject&) const = default;
};

// Project id to its installed file, for every linked entry of the four
// content folders; of two files of one project the later key wins. An
// unreadable index gives none.
std::map<std::string, InstalledProject> content_installed_mods(const ContentTarget& target);

// The name to show for an installed mod: the link title of "mods/{file}",
// else the file name, else (empty file name) `fallback`.
std::string installed_mod_display_name(const ContentTarget& target, std::string_view fallback,
                                       std::string_view file_name);

// One file of an export.
struct ExportFile {
  std::string name;
  std::filesystem::path path;
  std::string key;  // its index key
  std::uint64_t size = 0;
  std::uint64_t mtime_ns = 0;
  bool enabled = true;
  bool operator==(const ExportFile&) const = default;
};

struct ExportHash {
  std::size_t position = 0;  // in the input
  ExportFile file;
  std::optional<std::string> sha1;    // both absent when hashing failed
  std::optional<std::string> sha512;
  bool operator==(const ExportHash&) const = default;
};

// Both hashes of every file, in input order, on a few threads: the index's
// when its entry has both and the same size and time, else read now (a
// failure is the warning "export: couldn't hash {key}: {error}" and no
// hashes). Each file done advances `progress` by one when given;
// `files_read`, when given, counts the files read for their hashes.
// Blocking.
std::vector<ExportHash> export_hash_files(const std::vector<ExportFile>& files, const Index& index,
                                          const core::TaskHandle* progress = nullptr,
                                          std::size_t* files_read = nullptr);

}  // namespace varu::content
