/*
 * Lists and deletes an instance's screenshots and answers requests for their thumbnails, keeping
 * JPEG thumbnails of PNG files in a cache named by a hash of the screenshot's path. A request
 * passes the text check, then the open with its real-path check, then the cache lookup, and only
 * on a miss waits for one of two permits. From the open on, the work uses that one descriptor, so
 * the file that was checked is the file that is read. Requests share the permits and a flag that
 * starts the cleaning of the cache folder once per process.
 */
#include "game/instance/screenshots.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <fmt/format.h>

#include "base/ascii.h"
#include "base/unique_fd.h"
#include "core/async/runtime.h"
#include "core/async/semaphore.h"
#include "core/ignore.h"
#include "core/util/fs.h"
#include "core/util/hash.h"
#include "core/util/time.h"
#include "core/util/utf8.h"
#include "game/instance/game_folders.h"
#include "game/instance/instance_config.h"
#include "game/instance/thumbnail.h"

namespace varu::game {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// The part after the last "."; none when the only "." is the first character.
std::optional<std::string> extension_of(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  // "shot.PNG" gives "png", and "shot." gives an empty string rather than none, which matches no
  // type below.
  return base::lower_ascii(name.substr(dot + 1));
}

std::string rfc3339_of(std::int64_t secs, std::int64_t nanos) {
  // A time before 1970 becomes 0, since the cast to unsigned would turn it into a huge value. 2 s
  // and 345678901 ns give 2345 ms.
  const std::uint64_t ms = secs < 0 ? 0 : static_cast<std::uint64_t>(secs) * 1000 + static_cast<std::uint64_t>(nanos / 1000000);
  return core::rfc3339_from_unix_ms(ms);
}

// The file served unchanged: 413 past `kServedUnchangedCap` (by its size,
// or by what it gives when it grows while read), never read whole; none on a
// read error.
std::optional<ThumbnailAnswer> serve_unchanged(int fd, std::string content_type) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  if (static_cast<std::uint64_t>(st.st_size) > kServedUnchangedCap) return ThumbnailAnswer{413, {}, {}};
  // A PNG decode that failed may have left the offset anywhere, so reading starts again from the
  // beginning.
  if (::lseek(fd, 0, SEEK_SET) < 0) return std::nullopt;
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) return ThumbnailAnswer{200, std::move(content_type), std::move(out)};
    // Tested before the append, so `out` never holds more than the cap.
    if (out.size() + static_cast<std::size_t>(n) > kServedUnchangedCap) return ThumbnailAnswer{413, {}, {}};
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// The cached thumbnail when it is at least as new as the screenshot.
std::optional<std::string> read_fresh_thumbnail(int screenshot_fd, const fs::path& cached) {
  struct stat shot {}, thumb {};
  if (::fstat(screenshot_fd, &shot) != 0) return std::nullopt;
  if (::stat(cached.c_str(), &thumb) != 0) return std::nullopt;
  // Nanoseconds decide only when the seconds are equal, and equal times count as fresh. For a
  // screenshot of 100 s 500 ns, a thumbnail of 100 s 400 ns is stale.
  if (thumb.st_mtim.tv_sec < shot.st_mtim.tv_sec ||
      (thumb.st_mtim.tv_sec == shot.st_mtim.tv_sec && thumb.st_mtim.tv_nsec < shot.st_mtim.tv_nsec))
    return std::nullopt;
  auto bytes = core::read_whole_file(cached);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

void store_thumbnail(const fs::path& cached, const std::string& jpeg) {
  core::ignore(core::write_cache_file(cached, jpeg), "a thumbnail not kept is made again at the next request");
}

// Makes (and stores) the thumbnail, or gives the screenshot unchanged.
std::optional<ThumbnailAnswer> make_thumbnail(int fd, std::string_view name, const fs::path& cached) {
  // Looked up again because another request may have stored the thumbnail while this one waited
  // for its permit.
  if (auto fresh = read_fresh_thumbnail(fd, cached)) return ThumbnailAnswer{200, "image/jpeg", std::move(*fresh)};
  if (extension_of(name) == "png") {
    std::optional<std::string> jpeg;
    // A failed seek leaves `jpeg` empty and so ends like a failed decode: the PNG is served
    // unchanged and nothing is cached.
    if (::lseek(fd, 0, SEEK_SET) == 0) jpeg = png_thumbnail_from_fd(fd);
    if (jpeg) {
      store_thumbnail(cached, *jpeg);
      return ThumbnailAnswer{200, "image/jpeg", std::move(*jpeg)};
    }
    return serve_unchanged(fd, "image/png");
  }
  return serve_unchanged(fd, "image/jpeg");
}

// Path components, "" and "." left out.
std::vector<fs::path> components(const fs::path& p) {
  std::vector<fs::path> out;
  // "/d/./x/" gives "/", "d" and "x". A ".." is kept, so the caller has to reject it.
  for (const auto& c : p) {
    if (c.empty() || c == ".") continue;
    out.push_back(c);
  }
  return out;
}

std::optional<std::string> real_path_of(const fs::path& p) {
  // With a null buffer `realpath` allocates the result, which must be freed here. It fails when
  // the path doesn't exist.
  char* r = ::realpath(p.c_str(), nullptr);
  if (!r) return std::nullopt;
  std::string out(r);
  std::free(r);
  return out;
}

std::optional<std::string> real_path_of_fd(int fd) {
  std::string buf(4096, '\0');
  const ssize_t n = ::readlink(fmt::format("/proc/self/fd/{}", fd).c_str(), buf.data(), buf.size());
  // `readlink` cuts a long path without an error and adds no terminator, so a result that fills
  // the buffer is taken as cut and refused.
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return std::nullopt;
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

// Made on first use and shared by all requests, so at most two of them make thumbnails or read
// unchanged files at a time.
core::async::Semaphore& thumbnail_permits() {
  static core::async::Semaphore permits(2);
  return permits;
}

std::atomic<bool> g_cleaned{false};

}  // namespace

fs::path screenshot_folder(const core::Paths& paths, std::string_view instance_id) {
  return instance_screenshots_dir(paths, instance_id);
}

std::vector<ScreenshotInfo> list_screenshots(const fs::path& folder) {
  std::vector<ScreenshotInfo> out;
  for (const fs::directory_entry& entry : core::list_folder(folder).entries) {
    const fs::path& p = entry.path();
    const std::string raw = p.filename().string();
    const auto ext = extension_of(raw);
    if (!ext || (*ext != "png" && *ext != "jpg")) continue;
    struct stat st {};
    // `lstat` looks at the entry itself, so a link named "x.png" is left out whatever it points
    // to.
    if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    out.push_back({core::utf8_lossy(raw), core::utf8_lossy(p.string()), rfc3339_of(st.st_mtim.tv_sec, st.st_mtim.tv_nsec),
                   st.st_mtim.tv_sec, st.st_mtim.tv_nsec});
  }
  // Compares the raw times, because `taken_at` is cut to milliseconds. Files with equal times keep
  // the order of the folder listing.
  std::stable_sort(out.begin(), out.end(), [](const ScreenshotInfo& a, const ScreenshotInfo& b) {
    if (a.mtime_secs != b.mtime_secs) return a.mtime_secs > b.mtime_secs;
    return a.mtime_nanos > b.mtime_nanos;
  });
  return out;
}

ordered_json screenshots_json(const std::vector<ScreenshotInfo>& list) {
  ordered_json out = ordered_json::array();
  for (const auto& s : list) out.push_back(ordered_json{{"file", s.file}, {"path", s.path}, {"takenAt", s.taken_at}});
  return out;
}

bool is_screenshot_name(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  // The length 3 is needed: the set begins with a NUL, and without a length the literal would end
  // there and the search would find nothing.
  if (name.find_first_of(std::string_view("\0/\\", 3)) != std::string_view::npos) return false;
  const std::string lower = base::lower_ascii(name);
  return lower.ends_with(".png") || lower.ends_with(".jpg") || lower.ends_with(".jpeg");
}

fs::path thumbnail_cache_path(const fs::path& data_root, std::string_view screenshot_path) {
  // The key is the path's text, not the file's content, so serving and deleting must spell a path
  // the same way to reach the same entry.
  return core::Paths{data_root}.cache_dir() / "thumbs" /
         fmt::format("{}.jpg", core::sha1_hex(core::utf8_lossy(screenshot_path)));
}

bool screenshot_allowed(const fs::path& data_root, std::string_view requested) {
  const auto base = components(data_root / "instances");
  const auto path = components(fs::path(std::string(requested)));
  // The four are the instance id, "minecraft", the screenshots folder and the name. With data root
  // "/d" the base has 3 components, so "/d/instances/a/minecraft/screenshots/x.png" fits with 7.
  if (path.size() != base.size() + 4) return false;
  if (!std::equal(base.begin(), base.end(), path.begin())) return false;
  // Only the part after the base is tested, since the base already equals the data folder's own
  // components. Without the ".." test an id of ".." would pass, as the id is compared with
  // nothing.
  for (std::size_t i = base.size(); i < path.size(); ++i) {
    const auto& c = path[i];
    if (c == ".." || c.has_root_directory() || c.has_root_name()) return false;
    if (c.native().find('\0') != std::string::npos) return false;
  }
  const auto& rest = std::span(path).subspan(base.size());
  return rest[1] == "minecraft" && rest[2] == kScreenshotsFolder && is_screenshot_name(rest[3].string());
}

void clean_thumbnail_folder(const fs::path& folder) {
  for (const fs::directory_entry& entry : core::list_folder(folder).entries) {
    const std::string name = core::utf8_lossy(entry.path().filename().string());
    const bool png = name.size() >= 4 && name.ends_with(".png");
    // "ab.png" and ".ab.png.7.tmp" are removed, while "ab.jpg", the form `thumbnail_cache_path`
    // gives, stays.
    const bool png_temp = name.starts_with('.') && name.find(".png.") != std::string::npos && name.size() >= 4 &&
                          name.ends_with(".tmp");
    if (png || png_temp) {
      std::error_code rm;
      fs::remove(entry.path(), rm);
    }
  }
}

ThumbnailAnswer serve_thumbnail(const std::optional<fs::path>& data_root, std::string_view requested_text) {
  if (!data_root) return {503, {}, {}};
  const std::string requested(requested_text);
  if (!screenshot_allowed(*data_root, requested)) return {403, {}, {}};
  // `exchange` returns the old value, so only the first request to pass the text check starts the
  // task, even when several arrive together. The request doesn't wait for it.
  if (!g_cleaned.exchange(true))
    core::async::spawn_blocking([folder = core::Paths{*data_root}.cache_dir() / "thumbs"] { clean_thumbnail_folder(folder); }).detach();  // one clean of the thumbnails, then ends

  // The text check says nothing of links: the file is opened without
  // following a final link and must really lie in its screenshots folder.
  struct Opened {
    // Closed when the last holder lets go.
    std::shared_ptr<const base::UniqueFd> fd;
    int status = 200;
  };
  const fs::path file(requested);
  // Opens first and checks afterwards, on the descriptor. Checking the path before the open would
  // let the file be replaced in between.
  const Opened opened = [&]() -> Opened {
    // Non-blocking: a FIFO in the folder must not hold the request.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    // With `O_NOFOLLOW` a final link fails with ELOOP and is answered 403; other failures, such as
    // a missing file, give 404.
    if (fd < 0) return Opened{nullptr, errno == ELOOP ? 403 : 404};
    auto held = std::make_shared<const base::UniqueFd>(fd);
    const auto real_file = real_path_of_fd(fd);
    const auto real_folder = real_path_of(file.parent_path());
    struct stat st {};
    // Both sides are real paths, so a linked data folder compares equal, while a link that leads
    // the file out of its folder doesn't. The `S_ISREG` test turns away the FIFOs and folders that
    // the open lets through.
    if (!real_file || !real_folder || fs::path(*real_file).parent_path() != fs::path(*real_folder) ||
        ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
      return Opened{nullptr, 403};
    return Opened{std::move(held), 200};
  }();
  if (!opened.fd) return {opened.status, {}, {}};
  const auto fd = opened.fd;
  const fs::path cached = thumbnail_cache_path(*data_root, requested);

  // A cached thumbnail is answered without a permit, so it never waits behind running decodes.
  if (auto fresh = read_fresh_thumbnail(fd->get(), cached)) return {200, "image/jpeg", std::move(*fresh)};

  auto permit = thumbnail_permits().acquire(core::async::Until::forever());
  if (!permit) return {404, {}, {}};
  const std::string name = file.filename().string();
  auto made = make_thumbnail(fd->get(), name, cached);
  permit->release();
  if (!made) return {404, {}, {}};
  return std::move(*made);
}

core::Status delete_screenshots(const core::Paths& paths, const fs::path& folder, const std::vector<std::string>& files) {
  for (const auto& name : files) {
    // Names are checked one at a time, not all beforehand: for "a.png", "../x", "b.png" the first
    // is already deleted when the second fails, and the third stays.
    if (!is_screenshot_name(name))
      return core::fail(core::CoreError::invalid_input(fmt::format("\"{}\" isn't a screenshot.", name)));
    const fs::path shot = folder / name;
    // When the file is already gone the loop goes on, so that its thumbnail is still removed.
    if (::unlink(shot.c_str()) != 0 && errno != ENOENT) return core::fail(core::CoreError::io_errno(shot, errno));
    std::error_code ec;
    // The error is dropped: a thumbnail that can't be removed doesn't fail the deletion.
    fs::remove(thumbnail_cache_path(paths.root, shot.string()), ec);
  }
  return {};
}

}  // namespace varu::game
