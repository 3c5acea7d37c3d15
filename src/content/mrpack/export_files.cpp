#include "content/mrpack/export_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "content/content/store.h"
#include "core/log.h"
#include "core/util/utf8.h"

namespace varu::content {

namespace {

// True when `path`, links resolved, lies inside `game_dir` (resolved too),
// compared part by part; false when either can't be resolved. Every file
// the export takes passes it: a link out of the game folder (to a private
// key, another program's files) never goes into a pack; each one passed
// over is the warning "export: skipping {}: it leads out of the game
// folder" and an entry of the collection's `left_out`.
bool inside_game_folder(const std::filesystem::path& game_dir, const std::filesystem::path& path);

}  // namespace

namespace fs = std::filesystem;
namespace json = core::json;

namespace {

constexpr std::string_view kDisabled = ".disabled";
constexpr std::string_view kTarget = "varu_content::mrpack";

struct DirCloser {
  DIR* d;
  ~DirCloser() { ::closedir(d); }
};

// Passes over a path that leads out of the game folder, saying so in the
// log and in the collection's `left_out`.
bool stays_inside(const fs::path& game_dir, const fs::path& path, std::string_view rel, LeftOutKind kind,
                  ExportCollection& out) {
  if (inside_game_folder(game_dir, path)) return true;
  core::log::warn(kTarget, "export: skipping {}: it leads out of the game folder", rel);
  out.left_out.push_back({std::string(rel), kind});
  return false;
}

bool inside_game_folder(const fs::path& game_dir, const fs::path& path) {
  std::error_code ec;
  const fs::path root = fs::canonical(game_dir, ec);
  if (ec) return false;
  const fs::path resolved = fs::canonical(path, ec);
  if (ec) return false;
  auto r = root.begin();
  auto p = resolved.begin();
  for (; r != root.end(); ++r, ++p)
    if (p == resolved.end() || *r != *p) return false;
  return true;
}

}  // namespace

json::Read<ExportParts> read_export_parts(const json::Value& v) {
  ExportParts p;
  VARU_TRY_VOID(json::read_record(v, {.name = "ExportParts"},
                                  {
                                      json::field("mods", p.mods),
                                      json::field("resourcePacks", p.resource_packs),
                                      json::field("shaderPacks", p.shader_packs),
                                      json::field("config", p.config),
                                      json::field("options", p.options),
                                      json::field("servers", p.servers),
                                      json::field("worlds", p.worlds),
                                  }));
  return p;
}

bool skip_hidden_entry(std::string_view, std::string_view name) { return name.starts_with('.'); }

bool skip_config_entry(std::string_view parent, std::string_view name) {
  if (parent == "config" && name == "steward") return true;
  return name.ends_with(".part") || name.ends_with(".tmp");
}

bool export_saves_filter(std::string_view parent, std::string_view name) {
  if (parent == "saves" && name.starts_with('.')) return true;
  return std::ranges::count(parent, '/') == 1 && name == "session.lock";
}

namespace {

// True when the folder `rel` exists and, links resolved (its own or a
// folder's above it), leads out of the game folder; said as the export's
// other links are.
bool leads_out(const fs::path& game_dir, std::string_view rel, ExportCollection& out) {
  struct stat st;
  const fs::path path = game_dir / rel;
  return ::lstat(path.c_str(), &st) == 0 && !stays_inside(game_dir, path, rel, LeftOutKind::Folder, out);
}

// The entries of the folder `dir` (its path for the errors), "." and ".."
// and names that aren't UTF-8 or that `skip` names left out, each with its
// lstat, in listing order; an entry gone meanwhile is left out.
struct ListedEntry {
  std::string name;
  struct stat st;
};
core::Result<std::optional<std::vector<ListedEntry>>> list_export_folder(const fs::path& dir, std::string_view rel,
                                                                         ExportSkipRule skip) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    if (errno == ENOENT) return std::nullopt;
    return core::fail(core::CoreError::io_errno(dir, errno));
  }
  const DirCloser closer{d};
  const int dir_fd = ::dirfd(d);
  std::vector<ListedEntry> out;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(d);
    if (entry == nullptr) {
      if (errno != 0) return core::fail(core::CoreError::io_errno(dir, errno));
      return out;
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == ".." || !core::utf8_valid(name) || skip(rel, name)) continue;
    struct stat st;
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    out.push_back({std::string(name), st});
  }
}

// Appends to the overrides every regular file below `game_dir`/`top` (links
// to files inside the game folder followed, links to folders never entered;
// names that aren't UTF-8 passed over) in listing order, folder by folder
// with no recursion, one folder open at a time; `top` leading out of the
// game folder (a link itself or below a linked folder) adds only its
// left-out entry. A missing folder adds nothing; one that can't be listed or
// read is `Io` on its full path, as is one nested so deep that its path is
// longer than the system takes (ENAMETOOLONG): a pack can't name it either.
core::Status walk_export_folder(const fs::path& game_dir, std::string_view top, ExportSkipRule skip,
                                ExportCollection& out) {
  if (leads_out(game_dir, top, out)) return {};
  struct Frame {
    std::string rel;
    std::vector<ListedEntry> entries;
    std::size_t next = 0;
  };
  std::vector<Frame> frames;
  const auto enter = [&](std::string rel) -> core::Status {
    const fs::path dir = game_dir / rel;
    if (dir.native().size() >= PATH_MAX) return core::fail(core::CoreError::io_errno(dir, ENAMETOOLONG));
    auto entries = VARU_TRY(list_export_folder(dir, rel, skip));
    if (entries) frames.push_back({std::move(rel), std::move(*entries)});
    return {};
  };
  VARU_TRY_VOID(enter(std::string(top)));
  while (!frames.empty()) {
    Frame& frame = frames.back();
    if (frame.next == frame.entries.size()) {
      frames.pop_back();
      continue;
    }
    const ListedEntry& e = frame.entries[frame.next++];
    std::string child = frame.rel + "/" + e.name;
    if (S_ISDIR(e.st.st_mode)) {
      VARU_TRY_VOID(enter(std::move(child)));  // `frame` may move
      continue;
    }
    const fs::path dir = game_dir / frame.rel;
    struct stat st;
    if (::stat((dir / e.name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (S_ISLNK(e.st.st_mode) && !stays_inside(game_dir, dir / e.name, child, LeftOutKind::File, out)) continue;
    out.overrides.push_back({child, dir / e.name, static_cast<std::uint64_t>(st.st_size)});
  }
  return {};
}

// Appends the top-level file `name` to the overrides when it is a regular
// file (a link followed when it stays inside the game folder); anything
// else adds nothing.
void add_export_file(const fs::path& game_dir, std::string_view name, ExportCollection& out) {
  const fs::path path = game_dir / name;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (!stays_inside(game_dir, path, name, LeftOutKind::File, out)) return;
  out.overrides.push_back({std::string(name), path, static_cast<std::uint64_t>(st.st_size)});
}

// The settings files of shader packs, directly in `shaderpacks`; nothing
// when the folder can't be read.
void add_shader_settings(const fs::path& game_dir, ExportCollection& out) {
  const fs::path dir = game_dir / "shaderpacks";
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  const DirCloser closer{d};
  const int dir_fd = ::dirfd(d);
  while (const dirent* entry = ::readdir(d)) {
    const std::string_view name(entry->d_name);
    if (!core::utf8_valid(name) || !name.ends_with(".txt") || name.starts_with('.')) continue;
    struct stat st;
    if (::fstatat(dir_fd, entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
    const std::string rel = "shaderpacks/" + std::string(name);
    if (!stays_inside(game_dir, dir / name, rel, LeftOutKind::File, out)) continue;
    out.overrides.push_back({rel, dir / name, static_cast<std::uint64_t>(st.st_size)});
  }
}

}  // namespace

core::Result<ExportCollection> collect_export_files(const fs::path& game_dir, const ExportParts& parts) {
  ExportCollection out;
  const std::pair<ContentFolder, bool> folders[] = {{ContentFolder::Mods, parts.mods},
                                                    {ContentFolder::ResourcePacks, parts.resource_packs},
                                                    {ContentFolder::ShaderPacks, parts.shader_packs}};
  for (const auto& [folder, chosen] : folders) {
    // A category folder linked out of the game folder (a shared one) is
    // left out whole.
    if (!chosen || leads_out(game_dir, content_folder_name(folder), out)) continue;
    for (const FolderItem& item : VARU_TRY(content_files_of_kind(game_dir, folder))) {
      if (!item.enabled || item.name.ends_with(kDisabled)) continue;
      if (item.is_folder) {
        VARU_TRY(walk_export_folder(game_dir, item.key, skip_hidden_entry, out));
        continue;
      }
      if (!stays_inside(game_dir, item.path, item.key, LeftOutKind::File, out)) continue;
      out.candidates.push_back({item.name, item.path, item.key, item.size, item.mtime_ns, item.enabled});
      out.kinds.push_back(folder);
    }
    if (folder == ContentFolder::ShaderPacks) add_shader_settings(game_dir, out);
  }
  if (parts.config) {
    VARU_TRY(walk_export_folder(game_dir, "config", skip_config_entry, out));
    VARU_TRY(walk_export_folder(game_dir, "defaultconfigs", skip_config_entry, out));
  }
  if (parts.options) add_export_file(game_dir, "options.txt", out);
  if (parts.servers) add_export_file(game_dir, "servers.dat", out);
  if (parts.worlds) VARU_TRY(walk_export_folder(game_dir, "saves", export_saves_filter, out));
  std::ranges::sort(out.left_out, {}, &LeftOutLink::path);
  return out;
}

std::string_view export_kind_name(ContentFolder folder) {
  switch (folder) {
    case ContentFolder::Mods: return "Mod";
    case ContentFolder::ResourcePacks: return "ResourcePack";
    case ContentFolder::ShaderPacks: return "ShaderPack";
    case ContentFolder::DataPacks: return "DataPack";
  }
  return "Mod";
}

}  // namespace varu::content
