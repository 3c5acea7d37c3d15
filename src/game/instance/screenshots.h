// An instance's screenshots: the listing, the deletion, and the thumbnails
// the `vthumb` scheme serves from the cache in `cache/thumbs`.
//
// The scheme serves only files inside an instance's `screenshots` folder:
// the requested path must have that form as text, and the file is then
// opened without following a final symbolic link and served only when the
// opened file's real path lies in the real path of that folder (a data
// folder or a `screenshots` folder that is itself a link still works).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/util/paths.h"

namespace varu::game {

struct ScreenshotInfo {
  std::string file;
  std::string path;
  std::string taken_at;  // RFC 3339
  std::int64_t mtime_secs = 0;
  std::int64_t mtime_nanos = 0;
};

// `<game folder>/screenshots` of the instance.
std::filesystem::path screenshot_folder(const core::Paths& paths, std::string_view instance_id);

// The regular files (own metadata) ending in ".png" or ".jpg" (any case),
// newest first; a folder that can't be listed gives none. Blocking.
std::vector<ScreenshotInfo> list_screenshots(const std::filesystem::path& folder);
nlohmann::ordered_json screenshots_json(const std::vector<ScreenshotInfo>& list);

// Not empty, no leading ".", no NUL, "/" or "\", ends in .png, .jpg or
// .jpeg (any case).
bool is_screenshot_name(std::string_view name);

// `<data>/cache/thumbs/<sha1 of the path text>.jpg`.
std::filesystem::path thumbnail_cache_path(const std::filesystem::path& data_root, std::string_view screenshot_path);

// The text check: `<data>/instances/<id>/minecraft/screenshots/<name>`
// with a screenshot name, compared by whole components; no component below
// `instances` holds a NUL.
bool screenshot_allowed(const std::filesystem::path& data_root, std::string_view requested);

// A file that isn't made into a thumbnail (not a PNG, or a PNG that doesn't
// decode) is served as it is up to this size; a larger one is answered 413.
inline constexpr std::uint64_t kServedUnchangedCap = 64ull * 1024 * 1024;

// One answer of the scheme.
struct ThumbnailAnswer {
  int status = 404;
  std::string content_type;  // for 200
  std::string body;
};

// The whole answer for a requested path (`data_root` none: 503), with the
// process's two thumbnail permits. Blocking.
ThumbnailAnswer serve_thumbnail(const std::optional<std::filesystem::path>& data_root, std::string_view requested);

// Removes leftover PNG thumbnails and their temporary files. Blocking.
void clean_thumbnail_folder(const std::filesystem::path& folder);

// Deletes the named screenshots of `folder` and their cached thumbnails in
// order, stopping at the first name that isn't a screenshot's
// (`InvalidInput`); a file already gone is no failure. Blocking.
core::Status delete_screenshots(const core::Paths& paths, const std::filesystem::path& folder,
                                const std::vector<std::string>& files);

}  // namespace varu::game
