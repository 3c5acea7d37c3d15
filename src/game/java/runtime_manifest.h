// The file manifest of one Mojang Java runtime: every file, folder and link
// of the runtime by relative path, files with their plain and LZMA downloads.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "game/meta/runtime_file.h"

namespace varu::game::java {

struct FileDownloads {
  std::optional<FileDownload> raw;
  std::optional<FileDownload> lzma;
  bool operator==(const FileDownloads&) const = default;
};

struct ManifestFile {
  std::string type;  // "file", "directory", "link"; others are skipped
  bool executable = false;
  std::optional<FileDownloads> downloads;
  std::optional<std::string> target;
  bool operator==(const ManifestFile&) const = default;
};

struct RuntimeManifest {
  std::map<std::string, ManifestFile> files;  // byte order of the paths
  bool operator==(const RuntimeManifest&) const = default;
};

// One JSON object and nothing after it; a repeated key inside a record is an
// error, a repeated path keeps its last value. Errors are `Json` {url}.
core::Result<RuntimeManifest> read_runtime_manifest(std::string_view bytes, std::string_view url);

}  // namespace varu::game::java
