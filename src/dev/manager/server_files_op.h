// Listing, reading and writing a file among a dev server's own files, for
// the host and the agents. A request path is resolved beneath the server's
// file root: an absolute path or a ".." part is refused, and a symbolic link
// inside the folder can't lead a read, write or listing outside it.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json/document.h"
#include "dev/manager/dev_manager.h"

namespace varu::dev {

struct FilesRequest {
  std::string action;  // "list", "read" or "write"
  std::string path;
  std::optional<std::uint64_t> offset;
  std::optional<std::uint64_t> max_bytes;
  std::optional<std::string> content;
};

// The request as a call's params give it: {action ("list", "read" or
// "write"), path (default empty), content, offset, maxBytes}, or those
// values in that order as an array; `action` is required.
core::json::Read<FilesRequest> read_files_request(const core::json::Value& v);

inline constexpr std::uint64_t kMaxFileWrite = 8u << 20;
// A read's limits: 256 KiB unless asked, at most 1 MiB.
inline constexpr std::uint64_t kDefaultFileRead = 256u << 10;
inline constexpr std::uint64_t kMaxFileRead = 1u << 20;

struct FileEntry {
  std::string name;  // invalid UTF-8 replaced
  bool dir = false;
  std::uint64_t size = 0;
  std::uint64_t modified = 0;  // Unix milliseconds; 0 before the epoch
  // For a link: "inside" (`dir` and `size` are its target's), "out" (it
  // leads out of the server's folder) or "nowhere" (to nothing); `size` 0
  // for those.
  std::optional<std::string> link;
};

// One operation's answer: `entries` for a listing (folders first, then
// names in byte order), `content` and the file's `size` for a read, the
// bytes written as `size` for a write.
struct FilesResult {
  std::string path;  // the cleaned relative path
  std::optional<std::vector<FileEntry>> entries;
  std::optional<std::string> content;
  std::optional<std::uint64_t> size;
  bool truncated = false;
};

// {path, entries, content, size, truncated}, absent ones left out; an
// entry is {name, dir, size, modified, link when it is one}.
nlohmann::ordered_json files_result_json(const FilesResult& result);

// `dev_external` for a server without files here, `InvalidInput` "Unsafe
// path "{}"." for an absolute path or one with a ".." part, and for a path
// that a link leads out of the server's folder (its own last part, or a
// folder on the way) `leads_out_error` naming the part that does, doing
// "list {path}", "open {path}" or "save {path}"; a link at the name to
// nothing is an `InvalidInput` saying so. What a refusal names is found by
// looking at each part again through the held folder: a part swapped for a
// link and back meanwhile is tried again (32 tries at most, then
// `dev_file_not_saved`, or `Io`, saying a folder on the way kept being
// changed). The path is trimmed, leading
// "./" pieces dropped, and "" or "." is the server's folder. Everything is
// done through the folder's handle (`core::FolderHandle`), so nobody who
// can change the folder meanwhile sends a step out of it. A read follows a
// link inside the folder, and so does a write: the edit lands in the
// link's target, where the read came from, and the link stays; a link out
// or to nothing is refused. An existing file of another user is refused
// (`dev_file_of_another_user`, naming its owner): a save would leave it
// the saver's. A write of a secret file (`is_server_secret_file`) is
// owner-only; any other written file keeps its mode. A write that fails for a reason of the system's is
// `dev_file_not_saved` "{path} couldn't be saved: {reason}." (params path
// and reason).
core::Result<FilesResult> server_files(DevManager& manager, std::string_view id, const FilesRequest& request);

}  // namespace varu::dev
