#include "dev/manager/server_files_op.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/unique_fd.h"
#include "core/json/record.h"
#include "core/util/beneath.h"
#include "core/util/fs.h"
#include "core/util/real_path.h"
#include "core/util/utf8.h"
#include "dev/manager/registry.h"
#include "dev/process/server_files.h"
#include "dev/records/server_folder.h"

namespace varu::dev {

namespace fs = std::filesystem;

namespace {

// What a request does with its path, for the refusal of one that leads out.
enum class Use { List, Read, Write };

// How many times the parts of a refused path are looked at again when the
// part found leading out turns out not to be a link (one before it was
// swapped for a link and back meanwhile), and how many times a request
// refused by a part that no longer refuses is tried again.
constexpr int kLooks = 16;
constexpr int kTries = 32;

// The part of `rel` that is, now, a link leading out of the server's
// folder: the first part, from the front, that the kernel won't follow
// beneath the folder and that is itself a link as its folder holds it
// (looked at through the held folder, not followed). Nothing when no part
// leads out, or none could be told as it kept changing.
std::optional<fs::path> link_out_part(const core::FolderHandle& folder, const fs::path& rel) {
  for (int looks = 0; looks < kLooks; ++looks) {
    fs::path prefix;
    bool again = false;
    for (const fs::path& part : rel) {
      if (part.empty() || part == ".") continue;
      prefix /= part;
      if (folder.open_beneath(prefix, O_PATH)) continue;
      if (errno != EXDEV && errno != ELOOP) return std::nullopt;
      const base::UniqueFd dir = folder.open_beneath(prefix.parent_path(), O_PATH | O_DIRECTORY);
      struct stat st {};
      if (dir && ::fstatat(dir.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return prefix;
      again = true;
      break;
    }
    if (!again) return std::nullopt;
  }
  return std::nullopt;
}

// The refusal of a path that leads out of the server's folder through a
// link (`leads_out_error`, naming the part that does), or whose link at
// the name leads to nothing, as the folder stands now, so a refusal names
// the part that is a link out and never a part past it. Nothing when no
// part refuses any more (a swap undone since): the request is then tried
// again.
std::optional<core::CoreError> link_out_error(const core::FolderHandle& folder, const std::string& rel, Use use) {
  const std::string_view doing = use == Use::List ? "list" : use == Use::Read ? "open" : "save";
  if (const auto part = link_out_part(folder, rel))
    return leads_out_error(folder, *part, fmt::format("{} {}", doing, rel));
  // A link at the name whose target is missing: nothing there to edit.
  const fs::path path(rel);
  const base::UniqueFd dir = folder.open_beneath(path.parent_path(), O_PATH | O_DIRECTORY);
  struct stat st {};
  if (!dir || ::fstatat(dir.get(), path.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode))
    return std::nullopt;
  if (folder.open_beneath(rel, O_PATH) || errno != ENOENT) return std::nullopt;
  return core::CoreError::invalid_input(
      fmt::format("{} is a link leading to nothing in the server's folder, so {}: make the file it leads to, or "
                  "give the server a file of its own.",
                  rel, use == Use::Write ? "it was left as it is" : "it wasn't opened"));
}

// What is said when a refusal still can't be told.
constexpr std::string_view kKeptChanging = "a folder on its way kept being changed meanwhile";

// One try's answer: the result or the error, or nothing to try again.
using Try = core::Result<std::optional<FilesResult>>;

// The refusal of a way out at `rel`, or another try.
Try refused(const core::FolderHandle& folder, const std::string& rel, Use use) {
  if (auto e = link_out_error(folder, rel, use)) return core::fail(std::move(*e));
  return std::optional<FilesResult>();
}

// The error of an open beneath the folder that failed with `err`.
Try open_error(const core::FolderHandle& folder, const std::string& rel, int err, Use use) {
  if (err == EXDEV || err == ELOOP) return refused(folder, rel, use);
  return core::fail(core::CoreError::io_errno(rel.empty() ? folder.path() : folder.path() / rel, err));
}

// The first link of another user a save of `rel` would follow: a part of
// the way, the file's own name or a link its link leads to (a colleague's
// link in a team folder would send the user's save into any file of the
// server's). Looked at through the held folder, each part as its folder
// holds it; nothing when every link on the way is the user's, or from a
// part that is missing or leads out on (the save refuses that itself).
std::optional<std::pair<fs::path, uid_t>> link_of_another_user(const core::FolderHandle& folder, const fs::path& rel) {
  const fs::path real = core::canonical_or_given(folder.path());
  std::vector<fs::path> parts(rel.begin(), rel.end());
  for (int hops = 0; hops <= 40; ++hops) {
    fs::path so_far;
    std::optional<fs::path> next;
    for (std::size_t i = 0; i < parts.size() && !next; ++i) {
      so_far /= parts[i];
      auto place = folder.find(so_far, {});
      if (!place || !*place || !(*place)->existing || !S_ISLNK((*place)->existing->st_mode)) {
        if (place && *place && (*place)->existing) continue;
        return std::nullopt;
      }
      // The link itself, held, so that its owner and what it holds are one
      // link's.
      const base::UniqueFd self(::openat((*place)->dir.get(), (*place)->name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
      struct stat st {};
      if (!self || ::fstat(self.get(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
      char text[4096];
      const ssize_t n = ::readlinkat(self.get(), "", text, sizeof text);
      if (n <= 0 || static_cast<std::size_t>(n) >= sizeof text) return std::nullopt;
      const fs::path to(std::string(text, static_cast<std::size_t>(n)));
      fs::path then = to.is_absolute() ? to.lexically_relative(real) : ((*place)->dir_relative / to);
      for (std::size_t j = i + 1; j < parts.size(); ++j) then /= parts[j];
      then = then.lexically_normal();
      // One leading out is refused as such by the save itself.
      if (then.empty() || *then.begin() == "..") return std::nullopt;
      if (st.st_uid != ::geteuid()) return std::pair{(*place)->path(folder), st.st_uid};
      // The user's own link: where it leads inside is looked at the same way.
      next = std::move(then);
    }
    if (!next) return std::nullopt;
    parts.assign(next->begin(), next->end());
  }
  return std::nullopt;
}

// A save that failed for a reason of the system's, naming the file and
// that reason; the refusals of ours (a link out, another user's file) are
// kept as they are.
core::CoreError save_error(const std::string& rel, core::CoreError e) {
  const auto* io = e.get<core::IoError>();
  if (!io) return e;
  const std::string reason = io->source.text.empty() ? io->source.code.message() : io->source.text;
  return core::CoreError::area("dev_file_not_saved", fmt::format("{} couldn't be saved: {}.", rel, reason),
                               {{"path", rel}, {"reason", reason}}, e.to_string());
}

// What a listed link leads to, stood in for it: a link inside is listed
// as its target (a folder opens as one); one leading out or nowhere is
// listed as that, with nothing of its target's.
void describe_link(const core::FolderHandle& folder, const std::string& rel, FileEntry& entry) {
  const std::string path = rel.empty() ? entry.name : rel + "/" + entry.name;
  auto place = folder.find(path, {.follow_link = true});
  if (place && *place && (*place)->existing) {
    const struct stat& st = *(*place)->existing;
    entry.dir = S_ISDIR(st.st_mode);
    entry.size = static_cast<std::uint64_t>(st.st_size);
    entry.link = "inside";
    return;
  }
  entry.size = 0;
  entry.link = folder.way_out(path) ? "out" : "nowhere";
}

// Milliseconds since the epoch; 0 for a time before it.
std::uint64_t modified_ms(const struct timespec& t) {
  if (t.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(t.tv_sec) * 1000 + static_cast<std::uint64_t>(t.tv_nsec) / 1'000'000;
}

}  // namespace

nlohmann::ordered_json files_result_json(const FilesResult& r) {
  nlohmann::ordered_json out = {{"path", r.path}};
  if (r.entries) {
    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    for (const auto& e : *r.entries) {
      nlohmann::ordered_json entry = {{"name", e.name}, {"dir", e.dir}, {"size", e.size}, {"modified", e.modified}};
      if (e.link) entry["link"] = *e.link;
      entries.push_back(std::move(entry));
    }
    out["entries"] = std::move(entries);
  }
  if (r.content) out["content"] = *r.content;
  if (r.size) out["size"] = *r.size;
  out["truncated"] = r.truncated;
  return out;
}

core::Result<FilesResult> server_files(DevManager& manager, std::string_view id, const FilesRequest& request) {
  const auto entry = VARU_TRY(find_dev_server(manager, id));
  const auto root = server_files_dir(entry->config(), manager.dev_home() / "servers");
  if (!root) {
    return core::fail(
        core::CoreError::area("dev_external", "This server runs elsewhere: the launcher has no access to its files."));
  }
  std::string_view path = core::trim_unicode(request.path);
  while (path.starts_with("./")) path.remove_prefix(2);
  std::string rel;
  if (!path.empty() && path != ".") {
    const fs::path joined = VARU_TRY(core::checked_relative_path(*root, path));
    rel = joined.lexically_relative(*root).string();
  }
  const fs::path target = rel.empty() ? *root : *root / rel;
  const auto folder = VARU_TRY(open_server_folder(*root, entry->record_folder));

  if (request.action != "list" && request.action != "read" && request.action != "write")
    return core::fail(core::CoreError::invalid_input(fmt::format("Unknown files action \"{}\".", request.action)));
  const std::string content = request.content.value_or("");
  if (request.action == "write") {
    if (content.size() > kMaxFileWrite) {
      return core::fail(core::CoreError::invalid_input("The file is too big to write this way (8 MB at most)."));
    }
    if (rel.empty()) return core::fail(core::CoreError::invalid_input("That path is a folder."));
  }

  // One try; a refusal by a part that refuses no more (a swap undone
  // since) is tried again, so that what is said names what stands there.
  const auto once = [&]() -> Try {
    FilesResult out{.path = std::string(path)};
    if (request.action == "list") {
      base::UniqueFd dir = folder.open_beneath(rel, O_RDONLY | O_DIRECTORY);
      if (!dir) return open_error(folder, rel, errno, Use::List);
      DIR* d = ::fdopendir(dir.get());
      if (!d) return core::fail(core::CoreError::io_errno(target, errno));
      dir.release();  // owned by the listing now
      std::vector<FileEntry> entries;
      while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        entries.push_back({.name = core::utf8_lossy(name),
                           .dir = S_ISDIR(st.st_mode),
                           .size = static_cast<std::uint64_t>(st.st_size),
                           .modified = modified_ms(st.st_mtim),
                           .link = S_ISLNK(st.st_mode) ? std::optional<std::string>("") : std::nullopt});
      }
      ::closedir(d);
      for (FileEntry& e : entries) {
        if (e.link) describe_link(folder, rel, e);
      }
      // Folders first, then names in byte order.
      std::sort(entries.begin(), entries.end(), [](const FileEntry& a, const FileEntry& b) {
        if (a.dir != b.dir) return a.dir;
        return a.name < b.name;
      });
      out.entries = std::move(entries);
      return out;
    }
    if (request.action == "read") {
      if (rel.empty()) return core::fail(core::CoreError::io_errno(target, EISDIR));
      // A link inside is followed to its target inside; a folder opens too, to be refused below.
      auto opened = VARU_TRY(folder.open_file(rel, O_RDONLY | O_NONBLOCK));
      if (!opened) return refused(folder, rel, Use::Read);
      const base::UniqueFd file = std::move(*opened);
      struct stat st {};
      if (::fstat(file.get(), &st) != 0) return core::fail(core::CoreError::io_errno(target, errno));
      // A folder fails as reading one would; a pipe or a device isn't read at all.
      if (S_ISDIR(st.st_mode)) return core::fail(core::CoreError::io_errno(target, EISDIR));
      if (!S_ISREG(st.st_mode)) return core::fail(core::CoreError::io_other(target, "not a regular file"));
      const auto size = static_cast<std::uint64_t>(st.st_size);
      const std::uint64_t offset = std::min(request.offset.value_or(0), size);
      const std::uint64_t want =
          std::clamp<std::uint64_t>(request.max_bytes.value_or(kDefaultFileRead), 1, kMaxFileRead);
      std::string bytes(static_cast<std::size_t>(std::min(want, size - offset)), '\0');
      std::size_t got = 0;
      while (got < bytes.size()) {
        const ssize_t n = ::pread(file.get(), bytes.data() + got, bytes.size() - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return core::fail(core::CoreError::io_errno(target, errno));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
      }
      bytes.resize(got);
      out.content = core::utf8_lossy(bytes);
      out.size = size;
      out.truncated = offset + got < size;
      return out;
    }
    if (request.action == "write") {
      // Every step is made through the server folder's handle: the missing
      // folders on the way are made each in the one above it, and the file is
      // put in place by name in its folder, which no link leads out of. A
      // link inside is written through to its target, where the read came
      // from; one leading out or nowhere is refused.
      // Only the user's own links are followed there.
      if (auto theirs = link_of_another_user(folder, rel))
        return core::fail(file_of_another_user_error(theirs->first, theirs->second));
      auto found = folder.find(rel, {.follow_link = true, .make_folders = true});
      if (!found) return core::fail(save_error(rel, std::move(found).error()));
      auto& place = *found;
      if (!place) return refused(folder, rel, Use::Write);
      if (place->existing && S_ISDIR(place->existing->st_mode)) {
        return core::fail(core::CoreError::invalid_input("That path is a folder."));
      }
      // Another user's file (a colleague's in a team folder) would come back
      // as the saver's, the colleague locked out of it: left as it is.
      if (place->existing && S_ISREG(place->existing->st_mode) && place->existing->st_uid != ::geteuid())
        return core::fail(file_of_another_user_error(place->path(folder), place->existing->st_uid));
      if (is_server_secret_file(rel)) {
        // A file holding a secret is written owner-only, through a link that
        // stays inside the server's folder (the start's rewrite does the same).
        auto written = write_server_secret(folder, rel, content);
        if (!written) return core::fail(save_error(rel, std::move(written).error()));
        if (!*written) return refused(folder, rel, Use::Write);
      } else {
        // Any other edited file keeps its mode (start.sh stays runnable).
        const bool kept = place->existing && S_ISREG(place->existing->st_mode);
        auto written = folder.write_at(
            *place, content, {.mode = kept ? std::optional<unsigned>(place->existing->st_mode & 0777) : std::nullopt});
        if (!written) return core::fail(save_error(rel, std::move(written).error()));
      }
      out.size = static_cast<std::uint64_t>(content.size());
      return out;
    }
    return core::fail(core::CoreError::invalid_input(fmt::format("Unknown files action \"{}\".", request.action)));
  };
  for (int tries = 1;; ++tries) {
    auto tried = once();
    if (!tried) return core::fail(std::move(tried).error());
    if (*tried) return std::move(**tried);
    if (tries == kTries) {
      if (request.action == "write") {
        return core::fail(core::CoreError::area("dev_file_not_saved",
                                                fmt::format("{} couldn't be saved: {}.", rel, kKeptChanging),
                                                {{"path", rel}, {"reason", std::string(kKeptChanging)}}));
      }
      return core::fail(core::CoreError::io_other(target, std::string(kKeptChanging)));
    }
  }
}

core::json::Read<FilesRequest> read_files_request(const core::json::Value& v) {
  namespace json = core::json;
  static constexpr std::array<std::string_view, 3> kActions = {"list", "read", "write"};
  FilesRequest r;
  VARU_TRY_VOID(json::read_record(v, {.name = "FilesRequest", .surplus_as_length = true},
                                  {json::custom(
                                       "action",
                                       [&r](const json::Value& a) -> json::ReadStatus {
                                         const auto i = json::read_variant(
                                             a, std::span<const std::string_view>(kActions.data(), kActions.size()));
                                         if (!i) return std::unexpected(std::move(i).error());
                                         r.action = std::string(kActions[*i]);
                                         return {};
                                       },
                                       true),
                                   json::field("path", r.path), json::field("content", r.content),
                                   json::field("offset", r.offset), json::field("maxBytes", r.max_bytes)}));
  return r;
}

}  // namespace varu::dev
