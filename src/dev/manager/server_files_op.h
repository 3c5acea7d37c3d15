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
#include "dev/manager/dev_manager.h"

namespace varu::dev {

struct FilesRequest {
  std::string action;  // "list", "read" or "write"
  std::string path;
  std::optional<std::uint64_t> offset;
  std::optional<std::uint64_t> max_bytes;
  std::optional<std::string> content;
};

inline constexpr std::uint64_t kMaxFileWrite = 8u << 20;

// The answer {path, entries | content, size, truncated}; `dev_external` for
// a server without files here, `InvalidInput` "Unsafe path "{}"." for a path
// that leaves the root.
core::Result<nlohmann::ordered_json> server_files(DevManager& manager, std::string_view id,
                                                  const FilesRequest& request);

}  // namespace varu::dev
