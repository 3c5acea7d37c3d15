// The modpack record of an instance, `modpack.json` in its `.varu` folder:
// what the pack said about itself (`PackInfo`), the Modrinth project and
// version it follows (`link`), the pack files the player had removed when
// the record was made (`removed`) and the SHA-1 of the pack file it was
// installed from (`sourceSha1`). Written indented with two spaces, keys in
// the record's order, `link`, `summary`, `loaderVersion` and `sourceSha1`
// left out when absent and `removed` when empty.
//
// Both operations block; the async side runs them on the blocking pool.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "content/mrpack/pack_info.h"
#include "core/error.h"
#include "core/json/record.h"

namespace varu::content {

struct PackLink {
  std::string project_id;
  std::string version_id;
  bool operator==(const PackLink&) const = default;
};

struct PackRecord {
  PackInfo info;
  std::optional<PackLink> link;
  std::vector<std::string> removed;
  std::optional<std::string> source_sha1;
  bool operator==(const PackRecord&) const = default;
};

inline constexpr std::string_view kPackRecordFile = "modpack.json";

// The record as a JSON object, and its text as written.
nlohmann::ordered_json pack_record_json(const PackRecord& record);
core::Result<std::string> pack_record_text(const PackRecord& record);

// Writes `modpack.json` in `varu_dir` atomically (the folder is made when
// missing). `Json` "modpack record" when it can't be serialised.
core::Status write_pack_record(const std::filesystem::path& varu_dir, const PackRecord& record);

// The record in `varu_dir`, or nothing when there is no `modpack.json`.
// `Io` on the file when it can't be read; a damaged one is
// `modpack_record_unreadable` with "{path}: {reader's message}" as detail.
core::Result<std::optional<PackRecord>> read_pack_record(const std::filesystem::path& varu_dir);

}  // namespace varu::content

namespace varu::core::json {

template <class T>
struct Writer;  // record_fields.h

// The record read and written inside other records (a backup holds one).
template <>
struct Reader<content::PackRecord> {
  static Read<content::PackRecord> read(const Value& v);
};
template <>
struct Writer<content::PackRecord> {
  static nlohmann::ordered_json write(const content::PackRecord& record);
};

}  // namespace varu::core::json
