/*
 * Finds the configuration files that can go in a share link and reads the ones picked. Listing
 * walks the two config folders, marks files that are too large or not text instead of dropping
 * them, then sorts and cuts the list. Picking trusts nothing from an earlier listing: it checks
 * the path rule, links, sizes and text again and stops at the first failure. Both use the same
 * size limit and the same test for text.
 */
#include "content/share/config_files.h"

#include <sys/stat.h>

#include <algorithm>

#include "content/share/decode.h"
#include "core/util/fs.h"
#include "core/util/utf8.h"

namespace varu::content {

namespace {

// Appends one candidate: "too_large" over 64 KiB (not read), "not_text" when
// it can't be read or isn't UTF-8 text without NUL bytes.
void push_config_file(std::vector<ConfigFile>& list, const std::filesystem::path& full_path, std::string path,
                      std::uint64_t size);

namespace fs = std::filesystem;

constexpr std::uint64_t kMaxFile = 65'536;
// Four files of the largest size: 4 × 65,536 = 262,144 bytes.
constexpr std::size_t kMaxFiles = 262'144;
constexpr std::size_t kMaxListed = 2000;
constexpr std::string_view kOptions = "options.txt";

// NUL is valid in UTF-8, so it needs its own check.
bool is_text(std::string_view bytes) { return bytes.find('\0') == std::string_view::npos && core::utf8_valid(bytes); }

core::CoreError picked_error(const char* code, const std::string& english, const std::string& path) {
  return core::CoreError::area(code, english, {{"path", path}});
}

core::CoreError refused(const std::string& path) {
  return picked_error("share_file_refused",
                      path + " can't go in a link: only text files of config/, defaultconfigs/ and options.txt can.", path);
}

// True when a component after the first of `path` is a symbolic link (or
// can't be looked at, which the read then reports).
bool through_link(const fs::path& game_dir, const std::string& path) {
  // The first component is skipped because "config" or "options.txt" may itself be a link. For
  // "config/folder/x.txt", "config" passes unchecked, then "config/folder" and the file are each
  // looked at with `lstat`, which doesn't follow a link in the last place.
  fs::path at = game_dir;
  bool first = true;
  for (const auto& part : fs::path(path)) {
    at /= part;
    if (first) {
      first = false;
      continue;
    }
    struct stat st {};
    if (::lstat(at.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return true;
  }
  return false;
}

void walk(const fs::path& game_dir, const std::string& root, std::vector<ConfigFile>& out, core::Status& status) {
  std::vector<std::string> stack{root};
  // `status` is shared by the walks of both roots, so after a failure in the first the second does
  // nothing.
  while (!stack.empty() && status) {
    const std::string rel = std::move(stack.back());
    stack.pop_back();
    const fs::path folder = game_dir / rel;
    const core::FolderListing listing = core::list_folder(folder);
    // An instance needn't have either folder, and a subfolder can go between being found and being
    // listed; neither is an error.
    if (listing.entries.empty() && listing.error == std::errc::no_such_file_or_directory) continue;
    for (const fs::directory_entry& entry : listing.entries) {
      const std::string name = entry.path().filename().native();
      // Paths are kept as UTF-8 text, so a name that isn't valid is left out.
      if (name == "." || name == ".." || !core::utf8_valid(name)) continue;
      const std::string child = rel + "/" + name;
      struct stat st {};
      if (::lstat(entry.path().c_str(), &st) != 0) continue;
      // `lstat` reports a link as a link, so it matches neither branch and is never followed or
      // offered.
      if (S_ISDIR(st.st_mode)) {
        stack.push_back(child);
      } else if (S_ISREG(st.st_mode) && is_shareable_config_path(child)) {
        push_config_file(out, entry.path(), child, static_cast<std::uint64_t>(st.st_size));
      }
    }
    // Entries read before the error are already in `out`, but `list_config_files` drops the whole
    // list when `status` is a failure.
    if (listing.error) {
      status = core::fail(core::CoreError::io(folder, listing.error));
      return;
    }
  }
}

void push_config_file(std::vector<ConfigFile>& list, const fs::path& full_path, std::string path, std::uint64_t size) {
  ConfigFile file{std::move(path), size, std::nullopt};
  if (size > kMaxFile) {
    file.refused = "too_large";
  } else {
    auto bytes = core::read_whole_file(full_path, kMaxFile);
    if (!bytes || !is_text(*bytes)) file.refused = "not_text";
  }
  list.push_back(std::move(file));
}

}  // namespace

core::Result<std::vector<ConfigFile>> list_config_files(const fs::path& game_dir) {
  std::vector<ConfigFile> out;
  struct stat st {};
  const fs::path options = game_dir / kOptions;
  // `stat` follows links, so a linked "options.txt" is offered with its target's size.
  if (::stat(options.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    push_config_file(out, options, std::string(kOptions), static_cast<std::uint64_t>(st.st_size));
  core::Status status;
  for (const char* root : {"config", "defaultconfigs"}) walk(game_dir, root, out, status);
  if (!status) return core::fail(std::move(status.error()));
  // Paths compare byte by byte, so "config/big.json" comes before "config/sub/b.toml".
  std::sort(out.begin(), out.end(), [](const ConfigFile& a, const ConfigFile& b) {
    const bool ao = a.path == kOptions, bo = b.path == kOptions;
    if (ao != bo) return ao;
    return a.path < b.path;
  });
  // Cut after the sort: the entries kept are the first by path, whatever order the folders were
  // read in, and "options.txt" is never cut.
  if (out.size() > kMaxListed) out.resize(kMaxListed);
  return out;
}

core::Result<std::vector<SpecFile>> read_picked_config_files(const fs::path& game_dir, const std::set<std::string>& picked) {
  std::vector<SpecFile> out;
  std::size_t total = 0;
  // The set is in byte order, so "config/a.json" comes before "options.txt" here, unlike in the
  // listing.
  for (const std::string& path : picked) {
    // The rule, and no symbolic link below the first folder: a link the
    // listing never offers would publish a file from outside the game folder.
    if (!is_shareable_config_path(path) || through_link(game_dir, path)) return core::fail(refused(path));
    const fs::path full = game_dir / path;
    struct stat st {};
    if (::stat(full.c_str(), &st) != 0) return core::fail(core::CoreError::io_errno(full, errno));
    if (static_cast<std::uint64_t>(st.st_size) > kMaxFile)
      return core::fail(picked_error("share_file_too_large", path + " is too large for a link (64 KB at most).", path));
    auto bytes = core::read_whole_file(full, kMaxFile + 1);
    if (!bytes) return core::fail(std::move(bytes.error()));
    // Checked again on the bytes read, since the file may have grown after `stat`.
    if (bytes->size() > kMaxFile)
      return core::fail(picked_error("share_file_too_large", path + " is too large for a link (64 KB at most).", path));
    if (!is_text(*bytes)) return core::fail(picked_error("share_file_not_text", path + " isn't a text file.", path));
    // Tested before the file is added: four full files reach 262,144 and pass, and one more byte
    // fails the whole call.
    if (total + bytes->size() > kMaxFiles)
      return core::fail(core::CoreError::area("share_files_too_large",
                                              "The files you picked are too large for a link (256 KB in all at most)."));
    total += bytes->size();
    out.push_back({path, std::move(*bytes)});
  }
  return out;
}

}  // namespace varu::content
