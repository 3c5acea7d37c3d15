// Two small records of outside documents read by the version-document rules:
// one file download of a Java runtime's file manifest, and the client/server
// values of a loader installer's `data` entries.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/json/document.h"

namespace varu::game {

struct FileDownload {
  std::string sha1;
  std::uint64_t size = 0;
  std::string url;
  bool operator==(const FileDownload&) const = default;
};

struct Sided {
  std::optional<std::string> client;
  std::optional<std::string> server;
  bool operator==(const Sided&) const = default;
};

// All three keys required; a repeated key is refused.
core::json::Read<FileDownload> read_file_download(const core::json::Value& v);

// The `data` member of an installer profile: entry name to `Sided`, by name.
core::json::Read<std::map<std::string, Sided>> installer_data_from_value(const nlohmann::ordered_json& value);

}  // namespace varu::game
