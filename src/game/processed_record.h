// The record of a finished mod loader installer run, processed.json in the
// store's folder of the installed version: which installer ran, and which
// library files it made or brought with their SHA-1 and size. A later install
// of the same loader version skips the processors while the record holds;
// the pre-launch check requires its files to be in place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/util/paths.h"

namespace varu::game {

// One library file recorded after an installer run.
struct RecordedFile {
  std::string path;  // relative to store/libraries, '/'-separated
  std::string sha1;  // lowercase hex
  std::uint64_t size = 0;
  bool operator==(const RecordedFile&) const = default;
};

struct ProcessedRecord {
  std::uint32_t v = 1;        // format number; read but never examined
  std::string installer;      // SHA-1 text of the installer jar
  std::vector<RecordedFile> files;
  std::string processed_at;   // RFC 3339, UTC
  bool operator==(const ProcessedRecord&) const = default;
};

// store/versions/<version id>/processed.json
std::filesystem::path processed_record_path(const core::Paths& paths, std::string_view version_id);

// The record from its JSON text: every key of the record and of each file
// required once with its type, other keys skipped, only white space after
// the object. Anything else gives nothing.
std::optional<ProcessedRecord> parse_processed_record(std::string_view text);

// The version's record, or nothing when the file is missing, unreadable or
// not a valid record. Never fails, logs nothing. Blocking.
std::optional<ProcessedRecord> read_processed_record(const core::Paths& paths, std::string_view version_id);

// The file's text: pretty-printed, two spaces, keys v, installer, files,
// processedAt (each file path, sha1, size). Json error "processed record" when
// a text is not valid UTF-8.
core::Result<std::string> processed_record_json(const ProcessedRecord& record);

}  // namespace varu::game
