// An instance's share records, in its share folder: `sent.json`, the link
// this computer made for the instance with the edit token that updates and
// deletes it (written owner-only), and `received.json`, the link the
// instance came from. A damaged record is logged ("ignoring {}: {}") and
// read as absent; only other read failures are errors. Blocking file work.
// The edit token never leaves the back end: the front end gets
// `write_sent_record`.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "content/share/spec.h"
#include "core/error.h"
#include "core/json/record.h"

namespace varu::content {

// What the user chose for a publication.
struct ShareOptions {
  std::vector<std::string> files;  // picked configuration files
  std::optional<SpecServer> server;
  std::optional<std::string> shared_by;
  bool operator==(const ShareOptions&) const = default;
};

// The user's choices as the commands take them: {files, server, sharedBy},
// each optional (null is none, other keys ignored), or an array of the three.
core::json::Read<ShareOptions> read_share_spec_parts(const core::json::Value& v);

struct Sent {
  std::string code;
  std::string url;
  std::string edit_token;
  std::uint64_t version = 0;
  std::string digest;
  ShareOptions options;
  std::string created_at;
  std::string updated_at;
  bool operator==(const Sent&) const = default;
};

struct Received {
  std::string code;
  std::uint64_t version = 0;
  std::optional<SpecServer> server;
  std::string at;
  bool operator==(const Received&) const = default;
};

core::Result<std::optional<Sent>> read_sent(const std::filesystem::path& share_dir);
core::Status write_sent(const std::filesystem::path& share_dir, const Sent& sent);
// A missing file is no error.
core::Status remove_sent(const std::filesystem::path& share_dir);
core::Result<std::optional<Received>> read_received(const std::filesystem::path& share_dir);
core::Status write_received(const std::filesystem::path& share_dir, const Received& received);

// The public view: `code`, `url`, `version`, `digest`, `options` (`files`,
// `server` or null, `sharedBy` or null), `createdAt`, `updatedAt`.
nlohmann::ordered_json write_sent_record(const Sent& sent);
// The received record as its file holds it: `code`, `version`, `server`
// (left out when none), `at`.
nlohmann::ordered_json write_received_record(const Received& received);

}  // namespace varu::content
