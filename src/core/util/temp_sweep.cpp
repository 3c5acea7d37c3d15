#include "core/util/temp_sweep.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "base/ascii_digits.h"
#include "base/unique_fd.h"
#include "core/log.h"
#include "core/util/fs.h"
#include "core/util/mount_id.h"
#include "core/util/paths.h"
#include "core/util/proc.h"
#include "core/util/tree_walk.h"

namespace varu::core {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "varu_core::fs";

std::optional<pid_t> decimal_pid(std::string_view digits) {
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  long long v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v <= 0 || v > 0x7fffffff) return std::nullopt;
  return static_cast<pid_t>(v);
}

std::int64_t nanoseconds(const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

// When a temporary whose status is `st` was last changed: its modification
// time, which a copy of its folder keeps (cp -a, rsync, a restored backup)
// while the change time becomes the copy's. A name linked to an existing
// file (a file placed by a hard link) has that file's modification time,
// so for a regular file of more than one name the later of the two.
std::int64_t last_change(const struct stat& st) {
  const std::int64_t modified = nanoseconds(st.st_mtim);
  return S_ISREG(st.st_mode) && st.st_nlink > 1 ? std::max(modified, nanoseconds(st.st_ctim)) : modified;
}

// Whether the process `pid` named in a temporary whose status is `st` is
// not its writer: no process has that id, or the one that has it started
// after the temporary was last changed, so the id was handed out again. The
// start is told in clock ticks after boot and the file's times by the real
// clock: the boot clock's distance from that start, taken from the real
// clock now, gives the start on the file's clock. The file's clock lags by a
// tick at most and the start is truncated to a tick (which only makes it
// earlier); the real clock may have been slewed meanwhile, by at most
// 500 ppm. A margin of more than those keeps a live writer's temporary.
// This process writes its own, and an id whose start can't be read keeps
// them too.
bool writer_gone(pid_t pid, const struct stat& st) {
  if (pid == ::getpid()) return false;
  if (!proc::process_alive(pid)) return true;
  const auto ticks = proc::start_ticks(static_cast<std::uint32_t>(pid));
  const long hz = ::sysconf(_SC_CLK_TCK);
  timespec real{}, boot{};
  if (!ticks || hz <= 0 || ::clock_gettime(CLOCK_REALTIME, &real) != 0 || ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0)
    return false;
  const std::int64_t started_boot = static_cast<std::int64_t>(*ticks / hz) * 1'000'000'000 +
                                    static_cast<std::int64_t>(*ticks % hz) * 1'000'000'000 / hz;
  const std::int64_t age = std::max<std::int64_t>(0, nanoseconds(boot) - started_boot);
  const std::int64_t started = nanoseconds(real) - age;
  constexpr std::int64_t kTicks = 20'000'000;  // two ticks of the coarsest clock (100 Hz)
  return started > last_change(st) + kTicks + age / 1000;
}

// Whether the writer of the temporary at `path` (not followed) is gone.
bool writer_gone_at(int dir_fd, const char* name, pid_t pid) {
  struct stat st {};
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return writer_gone(pid, st);
}

// "{x}-{pid}" with a non-empty x: the pid.
std::optional<pid_t> trailing_pid(std::string_view rest) {
  const std::size_t dash = rest.rfind('-');
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  return decimal_pid(rest.substr(dash + 1));
}

// One of this system's temporary names: its form, its process and what it
// is the temporary of (the file written, the folder, the work's tag).
struct TempName {
  TempForms form;
  pid_t owner;
  std::string_view of;
};

// ".{file}.{pid}-{n}.tmp", the temporary of an atomic write of `file`.
std::optional<TempName> atomic_temp_name(std::string_view name) {
  if (!name.starts_with('.') || !name.ends_with(".tmp") || name.size() <= 5) return std::nullopt;
  const std::string_view rest = name.substr(1, name.size() - 5);
  const std::size_t dot = rest.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view stamp = rest.substr(dot + 1);
  const std::size_t dash = stamp.find('-');
  if (dash == std::string_view::npos || !base::is_ascii_digits(stamp.substr(dash + 1))) return std::nullopt;
  const auto owner = decimal_pid(stamp.substr(0, dash));
  if (!owner) return std::nullopt;
  return TempName{kAtomicTemps, *owner, rest.substr(0, dot)};
}

// The highest process id the kernel hands out (PID_MAX_LIMIT).
constexpr long long kMaxPid = 4 * 1024 * 1024;

// Exactly the name `base::temp_name_for` makes: ".{file}.{pid}-{n}.tmp",
// the pid in decimal without a leading zero and no higher than the kernel
// hands out, n a 64-bit number in exactly 20 digits.
std::optional<pid_t> exact_write_temp_owner(std::string_view name) {
  constexpr std::size_t kDigits = 20;
  if (!name.starts_with('.') || !name.ends_with(".tmp")) return std::nullopt;
  std::string_view rest = name.substr(1, name.size() - 5);
  if (rest.size() < kDigits + 4) return std::nullopt;  // "{file}.{pid}-" before the number
  const std::string_view number = rest.substr(rest.size() - kDigits);
  if (!base::is_ascii_digits(number) || number > "18446744073709551615") return std::nullopt;
  rest.remove_suffix(kDigits);
  if (!rest.ends_with('-')) return std::nullopt;
  rest.remove_suffix(1);
  const std::size_t dot = rest.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view pid = rest.substr(dot + 1);
  if (pid.empty() || pid.size() > 7 || pid.front() == '0' || !base::is_ascii_digits(pid)) return std::nullopt;
  const auto owner = decimal_pid(pid);
  if (!owner || *owner > kMaxPid) return std::nullopt;
  return owner;
}

std::optional<TempName> parse_temp_name(std::string_view name) {
  // The atomic writes' temporaries end in ".tmp", every other form in the
  // digits of a number, so no name is of two forms. The file written may
  // be named anything, a prefix of the other forms too ("tmp-1.zip" gives
  // ".tmp-1.zip.{pid}-{n}.tmp"), so that form is read first.
  if (auto atomic = atomic_temp_name(name)) return atomic;
  // "{x}-{pid}" with a non-empty x.
  const auto folder_and_pid = [&](TempForms form, std::string_view rest) -> std::optional<TempName> {
    const auto owner = trailing_pid(rest);
    if (!owner) return std::nullopt;
    return TempName{form, *owner, rest.substr(0, rest.rfind('-'))};
  };
  if (name.starts_with(".tmp-")) return folder_and_pid(kUnpackTemps, name.substr(5));
  if (name.starts_with(".old-")) return folder_and_pid(kAsideTemps, name.substr(5));
  if (name.starts_with(".varu-")) {
    // ".varu-{tag}-{pid}-{n}"
    std::string_view rest = name.substr(6);
    const std::size_t last = rest.rfind('-');
    if (last == std::string_view::npos || !base::is_ascii_digits(rest.substr(last + 1))) return std::nullopt;
    return folder_and_pid(kWorkTemps, rest.substr(0, last));
  }
  return std::nullopt;
}

// Which temporary names a sweep of one folder takes: its forms, and of
// those only the temporaries of the names in `of` (all when it is empty).
struct Sweep {
  TempForms forms = kAtomicTemps;
  std::span<const std::string_view> of = {};
};

std::size_t sweep_folder(const fs::path& folder, Sweep sweep) {
  std::size_t removed = 0;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return 0;
  std::vector<std::pair<fs::path, TempForms>> stale;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    const auto temp = parse_temp_name(name);
    if (!temp || !(temp->form & sweep.forms)) continue;
    if (!sweep.of.empty() && std::ranges::find(sweep.of, temp->of) == sweep.of.end()) continue;
    // An atomic write's temporary is a regular file: a folder or a link of
    // that shape is someone else's.
    std::error_code type_ec;
    if (temp->form == kAtomicTemps && it->symlink_status(type_ec).type() != fs::file_type::regular) continue;
    if (writer_gone_at(AT_FDCWD, it->path().c_str(), temp->owner)) stale.emplace_back(it->path(), temp->form);
  }
  for (const auto& [path, form] : stale) {
    std::error_code rm;
    if (form == kAtomicTemps) {
      // Never a folder, even one made under the name since the listing.
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) rm.assign(errno, std::system_category());
    } else {
      fs::remove_all(path, rm);  // a link is removed itself, never followed
    }
    if (rm) {
      log::warn(kTarget, "couldn't remove the stale temporary {}: {}", path.string(), rm.message());
      continue;
    }
    ++removed;
  }
  if (removed > 0) log::info(kTarget, "removed {} stale temporary names in {}", removed, folder.string());
  return removed;
}

// How deep the sweep of a store's tree goes.
constexpr int kMaxStoreDepth = 64;

// A folder of a tree that isn't walked, with all below it.
using LeftOut = std::function<bool(const fs::path&)>;

// The folders of the tree of `folder` (itself first), links not followed
// and the folders `left_out` names left out with all below them; a
// temporary folder goes whole with its parent's sweep, so nothing in it is
// listed.
std::vector<fs::path> tree_folders(const fs::path& folder, const LeftOut& left_out = nullptr) {
  // The folders first, then the sweep: nothing is removed under a walk.
  std::vector<fs::path> folders{folder};
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_symlink(type_ec) || !it->is_directory(type_ec)) continue;
    if (parse_temp_name(it->path().filename().string()) || (left_out && left_out(it->path()))) {
      it.disable_recursion_pending();
      continue;
    }
    folders.push_back(it->path());
    // The iterator holds a folder open per level, and each is swept by its
    // path: a store's own folders never go this deep, and one that does is
    // said and left below that depth.
    if (it.depth() + 1 >= kMaxStoreDepth) {
      log::info(kTarget, "{} is more than {} folders below {}, so the temporaries below it were left as they are",
                it->path().string(), kMaxStoreDepth, folder.string());
      it.disable_recursion_pending();
    }
  }
  return folders;
}

// The folders directly in `folder`, links and temporary names left out.
std::vector<fs::path> subfolders(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_symlink(type_ec) || !it->is_directory(type_ec)) continue;
    if (!parse_temp_name(it->path().filename().string())) out.push_back(it->path());
  }
  return out;
}

std::size_t sweep_each(const std::vector<fs::path>& folders, Sweep sweep = {}) {
  std::size_t removed = 0;
  for (const auto& f : folders) removed += sweep_folder(f, sweep);
  return removed;
}

// The world removal and restore work folders (world_backups).
constexpr std::string_view kWorldWork[] = {"removing", "restoring"};

// In an instance's records, the copies of the player's game files (a
// modpack update's backup, a retarget's undo of the mods folder): what they
// hold is the player's, as in the game folder.
bool game_file_copies(const fs::path& folder, std::span<const GameFileCopies> copies) {
  const std::string name = folder.filename().string();
  const std::string parent = folder.parent_path().filename().string();
  return std::ranges::any_of(copies, [&](const GameFileCopies& c) {
    if (c.owner.empty() || name != c.copies) return false;
    return parent == c.owner || (c.suffixed && parent.size() > c.owner.size() + 1 && parent.starts_with(c.owner) &&
                                 parent[c.owner.size()] == '.');
  });
}

// An instance folder: its own records directly in it (instance.json, the
// icon), the tree of its records folder but the copies of game files in
// it, and its game folder as `sweep_game_folder_temps`. Its other folders
// are the player's.
std::size_t sweep_instance_folder(const fs::path& instance, const DataFolderLayout& layout) {
  std::size_t removed = sweep_folder(instance, {});
  if (!layout.instance_records.empty())
    removed += sweep_each(tree_folders(instance / layout.instance_records, [&](const fs::path& f) {
      return game_file_copies(f, layout.game_file_copies);
    }));
  if (!layout.instance_game.empty()) removed += sweep_game_folder_temps(instance / layout.instance_game);
  return removed;
}

// The dev home: its records and its caches' trees; of each server only its
// own record files (its folder, world snapshots and the like are the
// server's), with the files set up in a launcher-made server's folder; of
// each test client only the files the launcher writes in its game folder.
std::size_t sweep_dev_home(const fs::path& dev, const DataFolderLayout& layout) {
  std::size_t removed = sweep_folder(dev, {});
  for (const auto& f : subfolders(dev)) {
    const std::string name = f.filename().string();
    if (name == "servers") {
      for (const auto& server : subfolders(f)) {
        removed += sweep_folder(server, {});
        if (!layout.dev_server_folder.empty() && !layout.server_folder_writes.empty())
          removed += sweep_folder(server / layout.dev_server_folder, {.of = layout.server_folder_writes});
      }
    } else if (name == "clients") {
      removed += sweep_folder(f, {});
      if (!layout.test_client_writes.empty()) removed += sweep_each(subfolders(f), {.of = layout.test_client_writes});
    } else if (name == "workspaces") {
      for (const auto& workspace : subfolders(f))
        removed += sweep_folder(workspace, {}) + sweep_each(subfolders(workspace / "servers"));
    } else {
      removed += sweep_each(tree_folders(f));
    }
  }
  return removed;
}

// Once per folder and kind of sweep in this process. Never destroyed:
// background tasks of the process-wide runtime may still scan folders while
// the process exits and its statics are torn down.
bool first_sweep_of(const fs::path& folder, char kind) {
  struct Swept {
    std::mutex mutex;
    std::set<std::pair<char, fs::path>> folders;
  };
  static Swept* swept = new Swept();
  std::lock_guard lock(swept->mutex);
  return swept->folders.emplace(kind, folder).second;
}

// `sweep_write_temps_beneath` of the folder `dir` (open for reading), named
// `shown`, which lies on `mount`: every folder below on the same mount, at
// any depth (TreeWalk), each listed whole before its temporaries go.
std::size_t sweep_write_temps_in(base::UniqueFd dir, const fs::path& shown, const MountIdentity& mount) {
  std::size_t removed = 0;
  const TreeWalk::Visit visit{
      // Only what may be a folder or a temporary is looked at: a world's
      // thousands of files cost their listing alone. Only the exact form
      // the writers make: a user's own files may look alike.
      .wanted =
          [](std::string_view name, unsigned char type) {
            if (type == DT_DIR || type == DT_UNKNOWN) return true;
            return type == DT_REG && exact_write_temp_owner(name).has_value();
          },
      .entry = [&](int fd, const TreeEntry& e, std::string_view folder) -> Result<std::optional<base::UniqueFd>> {
        if (S_ISDIR(e.st.st_mode)) {
          // By its name in this folder, never through a link: one put there
          // since the look is refused.
          base::UniqueFd sub(::openat(fd, e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
          if (!sub) return std::nullopt;
          // Another file system mounted inside, or a bind mount even of the
          // same one, isn't the folder's own: left as it is.
          const auto here = mount_identity(sub.get());
          if (!here || !same_mount(*here, mount)) {
            log::info(kTarget, "{} is another file system mounted inside, so its temporaries were left as they are",
                      TreeWalk::at(shown, folder, e.name).string());
            return std::nullopt;
          }
          return sub;
        }
        // A write's temporary is a regular file: a link of that shape is
        // someone else's.
        const auto owner = exact_write_temp_owner(e.name);
        if (!owner || !S_ISREG(e.st.st_mode) || !writer_gone(*owner, e.st)) return std::nullopt;
        // By name in this very folder; a folder made under the name since is refused.
        if (::unlinkat(fd, e.name.c_str(), 0) == 0) {
          ++removed;
          log::info(kTarget, "removed the stale temporary {}", TreeWalk::at(shown, folder, e.name).string());
        } else if (errno != ENOENT) {
          log::warn(kTarget, "couldn't remove the stale temporary {}: {}", TreeWalk::at(shown, folder, e.name).string(),
                    std::system_category().message(errno));
        }
        return std::nullopt;
      },
  };
  // A folder moved away meanwhile ends the sweep there; the next one goes on.
  if (auto walked = TreeWalk::run(std::move(dir), shown, visit); !walked)
    log::warn(kTarget, "the sweep of {} stopped: {}", shown.string(), walked.error().to_string());
  return removed;
}

}  // namespace

std::size_t sweep_write_temps_beneath(int folder_fd, const fs::path& shown) {
  base::UniqueFd dir(::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return 0;
  const auto mount = mount_identity(dir.get());
  if (!mount) return 0;
  return sweep_write_temps_in(std::move(dir), shown, *mount);
}

std::optional<pid_t> write_temp_owner(std::string_view name) { return exact_write_temp_owner(name); }

std::optional<pid_t> temp_name_owner(std::string_view name) {
  const auto temp = parse_temp_name(name);
  return temp ? std::optional<pid_t>(temp->owner) : std::nullopt;
}

std::size_t sweep_stale_temp_files(const fs::path& folder, TempForms forms) {
  return sweep_folder(folder, {.forms = forms});
}

std::size_t sweep_stale_write_temps(const fs::path& folder, std::span<const std::string_view> files) {
  return files.empty() ? 0 : sweep_folder(folder, {.of = files});
}

std::size_t sweep_game_folder_temps(const fs::path& game) {
  return sweep_folder(game, {.of = kGameFolderWrites}) +
         sweep_folder(game / "saves", {.forms = kWorkTemps, .of = kWorldWork});
}

std::size_t sweep_data_folder_temps(const Paths& paths, const DataFolderLayout& layout) {
  std::size_t removed = sweep_outside_temp_marks(paths.cache_dir() / kTempMarksFolder);
  removed += sweep_folder(paths.root, {});
  for (const auto& top : subfolders(paths.root)) {
    if (top == paths.instances_dir()) {
      for (const auto& instance : subfolders(top)) removed += sweep_instance_folder(instance, layout);
    } else if (top == paths.dev_dir()) {
      removed += sweep_dev_home(top, layout);
    } else if (layout.trash.empty() || top.filename() != layout.trash) {
      for (const auto& f : tree_folders(top)) {
        TempForms forms = kAtomicTemps;
        if (f == paths.natives_dir()) forms |= kUnpackTemps;
        if (f == paths.java_root()) forms |= kAsideTemps;
        removed += sweep_folder(f, {.forms = forms});
      }
    }
  }
  return removed;
}

namespace {

std::atomic<std::uint64_t> mark_counter{0};

// A mark's name "{pid}-{n}": the pid.
std::optional<pid_t> mark_owner(std::string_view name) {
  const std::size_t dash = name.find('-');
  if (dash == std::string_view::npos || !base::is_ascii_digits(name.substr(dash + 1))) return std::nullopt;
  return decimal_pid(name.substr(0, dash));
}

bool regular_file(const fs::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool regular_file_at(int folder, const std::string& name) {
  struct stat st;
  return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// A mark's text as the path it names, when the text reads back as that
// path: absolute, in normal form, without a NUL (the system calls would
// see the path cut there) or a line feed.
std::optional<fs::path> marked_path(std::string_view text) {
  if (text.find_first_of(std::string_view("\0\n", 2)) != std::string_view::npos) return std::nullopt;
  fs::path path(text);
  if (!path.is_absolute() || path.lexically_normal().native() != text) return std::nullopt;
  return path;
}

// The temporary named by the text of `mark`, of the gone process `owner`,
// and its siblings "{name}.{suffix}"; how many went. The folder is opened
// once (not when it is a link), and the names checked in it are the names
// removed from it.
std::size_t remove_marked_temp(const fs::path& mark, std::string_view text, pid_t owner) {
  const auto temp = marked_path(text);
  if (!temp) {
    log::warn(kTarget, "the temporary-file mark {} doesn't read back as one absolute path: only the mark goes",
              mark.string());
    return 0;
  }
  const std::string name = temp->filename().string();
  if (temp_name_owner(name) != owner) return 0;
  const fs::path folder = temp->parent_path();
  const base::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) {
    if (errno != ENOENT)
      log::warn(kTarget, "couldn't open {} for its stale temporary: {}", folder.string(),
                std::system_category().message(errno));
    return 0;
  }
  std::vector<std::string> gone;
  if (regular_file_at(dir.get(), name)) gone.push_back(name);
  base::UniqueFd copy(::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0));
  if (DIR* listing = copy ? ::fdopendir(copy.get()) : nullptr) {
    copy.release();  // the listing owns it now
    while (const dirent* entry = ::readdir(listing)) {
      const std::string sibling = entry->d_name;
      if (sibling.size() > name.size() + 1 && sibling.starts_with(name) && sibling[name.size()] == '.' &&
          regular_file_at(dir.get(), sibling))
        gone.push_back(sibling);
    }
    ::closedir(listing);
  }
  std::size_t removed = 0;
  for (const std::string& file : gone) {
    if (::unlinkat(dir.get(), file.c_str(), 0) == 0) {
      ++removed;
    } else if (errno != ENOENT) {
      log::warn(kTarget, "couldn't remove the stale temporary {}: {}", (folder / file).string(),
                std::system_category().message(errno));
    }
  }
  return removed;
}

}  // namespace

OutsideTempMark::OutsideTempMark(const fs::path& marks, const fs::path& temp) {
  if (marks.empty()) return;
  const fs::path mark = marks / fmt::format("{}-{}", static_cast<unsigned>(::getpid()), mark_counter.fetch_add(1));
  std::error_code ec;
  const fs::path absolute = fs::absolute(temp, ec);
  if (ec) {
    log::warn(kTarget, "couldn't mark the temporary {}: {}", temp.string(), ec.message());
    return;
  }
  // Its folder with links resolved: the sweep opens the folder the mark
  // names, never through a link.
  std::error_code unresolved;
  const fs::path folder = fs::canonical(absolute.parent_path(), unresolved);
  const fs::path named = unresolved ? absolute : folder / absolute.filename();
  if (auto written = write_atomic(mark, named.string()); !written) {
    log::warn(kTarget, "couldn't mark the temporary {}: {}", temp.string(), written.error().to_string());
    return;
  }
  mark_ = mark;
}

OutsideTempMark::OutsideTempMark(OutsideTempMark&& other) noexcept : mark_(std::exchange(other.mark_, {})) {}

OutsideTempMark::~OutsideTempMark() {
  if (!mark_.empty()) (void)::unlink(mark_.c_str());
}

std::size_t sweep_outside_temp_marks(const fs::path& marks) {
  std::vector<std::pair<fs::path, pid_t>> stale;
  std::error_code ec;
  fs::directory_iterator it(marks, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const auto owner = mark_owner(it->path().filename().string());
    if (owner && regular_file(it->path()) && writer_gone_at(AT_FDCWD, it->path().c_str(), *owner))
      stale.emplace_back(it->path(), *owner);
  }
  std::size_t removed = 0;
  for (const auto& [mark, owner] : stale) {
    if (auto text = read_whole_file(mark, 4096)) removed += remove_marked_temp(mark, *text, owner);
    (void)::unlink(mark.c_str());
  }
  if (removed > 0) log::info(kTarget, "removed {} stale temporary files marked in {}", removed, marks.string());
  return removed;
}

std::size_t sweep_stale_temp_files_once(const fs::path& folder) {
  return first_sweep_of(folder, 'f') ? sweep_folder(folder, {.forms = kAtomicTemps}) : 0;
}

std::size_t sweep_game_folder_temps_once(const fs::path& game) {
  return first_sweep_of(game, 'g') ? sweep_game_folder_temps(game) : 0;
}

}  // namespace varu::core
