/*
 * Brings a test client's game folder into the state it needs before launch: folders, mods, cached
 * packs, options and server list. prepare_client_folder runs the steps in order and returns the
 * first error it gets; ensure_client_dirs has to come first, because the later steps write below
 * the folder it makes. The folder may be left from an earlier run: mods that still match stay in
 * place, and the old options and server list are merged into the new ones.
 */
#include "dev/clients/client_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <system_error>

#include "base/ascii.h"
#include "core/util/fs.h"
#include "core/util/utf8.h"
#include "dev/clients/pack_cache.h"
#include "dev/clients/servers_dat.h"
#include "dev/records/owner_only.h"

namespace varu::dev {
namespace fs = std::filesystem;

namespace {

core::CoreError io_of(const fs::path& path, std::error_code ec) { return core::CoreError::io(path, ec); }
std::error_code errno_code() { return {errno, std::generic_category()}; }

core::Status make_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(io_of(dir, ec));
  return {};
}

// Compares size and modification time down to the nanosecond; the contents aren't read.
bool same_stamp(const struct stat& a, const struct stat& b) {
  return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// A key's position is the index that managed_value switches on, so the two must change together. A
// key added at the end without its own case would get "false" from the default branch, as
// "realmsNotifications" does.
constexpr std::array<std::string_view, 12> kManagedKeys = {
    "onboardAccessibility", "preferredGraphicsBackend", "renderDistance",        "simulationDistance",
    "maxFps",               "pauseOnLostFocus",         "soundCategory_master",  "narrator",
    "tutorialStep",         "skipMultiplayerWarning",   "joinedFirstServer",     "realmsNotifications"};

std::string managed_value(std::size_t index, const ClientFolderPlan& plan) {
  switch (index) {
    case 0: return "false";
    case 1: return fmt::format("\"{}\"", plan.graphics_backend);
    case 2: return "2";
    case 3: return "5";
    // A rate of 0 is written as 10 and one of 300 as 260; values between the two bounds pass
    // unchanged.
    case 4: return std::to_string(std::clamp<std::uint32_t>(plan.fps, 10, 260));
    case 5: return "false";
    case 6: return "0.0";
    case 7: return "0";
    case 8: return "none";
    case 9: return "true";
    case 10: return "true";
    default: return "false";
  }
}

}  // namespace

core::Status ensure_client_dirs(const fs::path& folder) {
  for (const fs::path& dir : {folder, folder / "mods", folder / "config" / "steward", folder / "quickPlay"}) {
    VARU_TRY_VOID(make_dirs(dir));
  }
  // The Steward mod writes its token there under the game's umask: the
  // folder is the owner's alone, whatever the dev folder is.
  VARU_TRY_VOID(make_owner_only_folder(folder / "config" / "steward"));
  const fs::path endpoint = folder / "config" / "steward" / "client-mcp.json";
  // A file left by an earlier client would otherwise still lie there when the next one starts. In
  // a new folder there is none, so ENOENT isn't an error.
  if (::unlink(endpoint.c_str()) != 0 && errno != ENOENT) return std::unexpected(io_of(endpoint, errno_code()));
  return {};
}

core::Result<std::vector<PlacedMod>> sync_client_mods(const fs::path& source, const fs::path& target) {
  VARU_TRY_VOID(make_dirs(target));
  std::error_code listing;
  if (!fs::is_directory(source, listing)) {
    // For a path that exists but isn't a folder, is_directory says false without setting an error,
    // so one is supplied.
    return std::unexpected(io_of(source, listing ? listing : std::make_error_code(std::errc::not_a_directory)));
  }
  struct stat st {};
  std::vector<std::string> jars;
  for (const std::string& name : folder_entry_names(source)) {
    if (!name.ends_with(".jar")) continue;
    // lstat doesn't follow links, so a jar that is itself a symbolic link in the source isn't a
    // regular file and is left out.
    if (::lstat((source / name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    jars.push_back(core::utf8_lossy(name));
  }
  if (::lstat(target.c_str(), &st) != 0) return std::unexpected(io_of(target, errno_code()));
  for (const std::string& name : folder_entry_names(target)) {
    // Whatever the source doesn't list is removed, so a mod dropped from the template doesn't stay
    // with the client. Listed names are left for the next loop to compare.
    if (std::find(jars.begin(), jars.end(), name) != jars.end()) continue;
    const fs::path entry = target / name;
    std::error_code ec;
    // A symbolic link to a folder isn't a folder to lstat, so it takes the other branch, which
    // removes the link and not what it points to.
    if (::lstat(entry.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      fs::remove_all(entry, ec);  // links below are removed as links
    } else {
      fs::remove(entry, ec);
    }
    if (ec) return std::unexpected(io_of(entry, ec));
  }
  std::vector<PlacedMod> placed;
  for (const std::string& name : jars) {
    const fs::path from = source / name;
    const fs::path to = target / name;
    struct stat a {}, b {};
    // stat follows links, so a hard or symbolic link made by an earlier sync leads to the source
    // itself and matches by device and inode.
    if (::stat(from.c_str(), &a) == 0 && ::stat(to.c_str(), &b) == 0 &&
        ((a.st_dev == b.st_dev && a.st_ino == b.st_ino) || same_stamp(a, b))) {
      placed.push_back({name, ModPlacement::Kept});
      continue;
    }
    std::error_code ec;
    // link and symlink both fail on an existing name, so the outdated entry has to go first.
    fs::remove(to, ec);
    // A hard link can't cross file systems; a symbolic link is tried next, and a copy is made when
    // both fail. Only a failed copy is an error.
    if (::link(from.c_str(), to.c_str()) == 0) {
      placed.push_back({name, ModPlacement::HardLink});
    } else if (::symlink(from.c_str(), to.c_str()) == 0) {
      placed.push_back({name, ModPlacement::SymbolicLink});
    } else {
      fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
      if (ec) return std::unexpected(io_of(to, ec));
      placed.push_back({name, ModPlacement::Copy});
    }
  }
  return placed;
}

std::string merge_client_options(std::string_view previous, const ClientFolderPlan& plan) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < previous.size();) {
    std::size_t end = previous.find('\n', start);
    std::string_view line = previous.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // "a:1\r\nb:2" gives "a:1" and "b:2": the `\r` is dropped only where a line break ended the
    // line.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  std::string out;
  // "version" isn't a managed key, so a line already there is passed through unchanged, and the
  // plan's data version is used only when there is none.
  const bool has_version = std::any_of(lines.begin(), lines.end(), [](std::string_view l) { return l.starts_with("version:"); });
  if (!has_version && plan.data_version) out += fmt::format("version:{}\n", *plan.data_version);
  // Marks the keys written while going through the old lines, so that the last loop appends just
  // the missing ones. With a rate of 30, an old "maxFps:120" becomes "maxFps:30" in its old place;
  // a key that occurs twice is rewritten both times.
  std::array<bool, kManagedKeys.size()> met{};
  for (std::string_view line : lines) {
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      auto key = std::find(kManagedKeys.begin(), kManagedKeys.end(), line.substr(0, colon));
      if (key != kManagedKeys.end()) {
        const auto index = static_cast<std::size_t>(key - kManagedKeys.begin());
        out += fmt::format("{}:{}\n", *key, managed_value(index, plan));
        met[index] = true;
        continue;
      }
    }
    if (base::trim_ascii_space(line).empty()) continue;
    out += line;
    out += '\n';
  }
  for (std::size_t i = 0; i < kManagedKeys.size(); ++i) {
    if (!met[i]) out += fmt::format("{}:{}\n", kManagedKeys[i], managed_value(i, plan));
  }
  return out;
}

core::Status prepare_client_folder(const ClientFolderPlan& plan) {
  VARU_TRY_VOID(ensure_client_dirs(plan.folder));
  VARU_TRY_VOID(sync_client_mods(plan.template_mods, plan.folder / "mods"));
  if (plan.pack_cache) link_cached_packs(*plan.pack_cache, plan.folder / "downloads");

  const fs::path options = plan.folder / kClientOptionsFile;
  // A file that is missing, unreadable or not valid UTF-8 counts as empty, so its old settings
  // aren't carried over and the managed keys are written afresh.
  std::string previous;
  if (auto text = core::read_whole_file(options); text && core::utf8_valid(*text)) previous = std::move(*text);
  VARU_TRY_VOID(core::write_atomic(options, merge_client_options(previous, plan)));

  const fs::path servers = plan.folder / kClientServerListFile;
  // Stays without a value when the file can't be read, which write_servers_dat can tell apart from
  // a file that is empty.
  std::optional<std::string> old_list;
  if (auto bytes = core::read_whole_file(servers)) old_list = std::move(*bytes);
  const std::string list = VARU_TRY(write_servers_dat(old_list, plan.server_address, plan.server_name));
  return core::write_atomic(servers, list);
}

}  // namespace varu::dev
