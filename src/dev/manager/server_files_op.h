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

// The answer {path, entries | content, size, truncated}; `dev_external` for
// a server without files here, `InvalidInput` "Unsafe path "{}"." for a path
// that leaves the root.
core::Result<nlohmann::ordered_json> server_files(DevManager& manager, std::string_view id,
                                                  const FilesRequest& request);

}  // namespace varu::dev
