// Sweeping the temporary files and folders this system leaves behind when
// its process dies in the middle of a write (a kill, a crash, a power cut).
// Their names carry the id of the process that made them, so a name whose
// process is gone can be removed at the next start without touching the
// work of a running process. A process that has the id but started after
// the name was last changed is not its writer (the id was handed out
// again), so the name goes too.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace varu::core {

struct Paths;

// The process id carried by one of this system's temporary names, or
// nothing when `name` isn't one:
//   ".{file}.{pid}-{n}.tmp"   a file being written atomically, beside it
//   ".tmp-{folder}-{pid}"     natives being unpacked, in store/natives
//   ".old-{folder}-{pid}"     a runtime moved aside while being replaced, in java
//   ".varu-{tag}-{pid}-{n}"   world removal and restore work, in a game folder's saves
std::optional<pid_t> temp_name_owner(std::string_view name);

// The process id of an atomic write's temporary in exactly the form
// `base::temp_name_for` makes it (".{file}.{pid}-{n}.tmp", the pid without
// a leading zero and within the kernel's range, n in 20 digits), or
// nothing: for a sweep among a user's files, whose look-alikes
// (".notes.2023-12.tmp") must stay.
std::optional<pid_t> write_temp_owner(std::string_view name);

// The forms of those names, as flags: each is swept only in the folders
// where this system makes it, since a player's or a mod's files may carry
// the same shapes elsewhere (a world backup ".old-house-2019").
using TempForms = unsigned;
inline constexpr TempForms kAtomicTemps = 1u << 0;  // ".{file}.{pid}-{n}.tmp"
inline constexpr TempForms kUnpackTemps = 1u << 1;  // ".tmp-{folder}-{pid}"
inline constexpr TempForms kAsideTemps = 1u << 2;   // ".old-{folder}-{pid}"
inline constexpr TempForms kWorkTemps = 1u << 3;    // ".varu-{tag}-{pid}-{n}"
inline constexpr TempForms kAllTemps = kAtomicTemps | kUnpackTemps | kAsideTemps | kWorkTemps;

// Removes, directly in `folder`, every temporary name of `forms` whose
// process is gone (folders with their content); links are removed, never
// followed. An atomic write's temporary is only ever a regular file: a
// folder or a link of its shape stays. Failures are logged and skipped.
// Gives how many names went.
std::size_t sweep_stale_temp_files(const std::filesystem::path& folder, TempForms forms = kAtomicTemps);

// Removes, directly in `folder`, the atomic writes' temporaries of the
// files named `files` whose process is gone (none when `files` is empty):
// for a writer that knows which files it was writing when it was cut short.
std::size_t sweep_stale_write_temps(const std::filesystem::path& folder, std::span<const std::string_view> files);

// Removes, in the folder open as `folder_fd` (an `O_PATH` handle will do)
// and every folder below it on its mount (another file system, or a bind
// mount of the same one, mounted inside is left out), each opened by its name in
// the one above and never through a link, every atomic write's temporary
// in its exact form (`write_temp_owner`, a regular file only) whose writer is gone, by
// its name in its folder: for a folder whose every file this system may
// write (a server's, by the Files tab), and which someone else may change
// meanwhile. `shown` names the folder in the log. Gives how many went.
std::size_t sweep_write_temps_beneath(int folder_fd, const std::filesystem::path& shown);

// The files this system writes (atomically) directly in a game folder.
inline constexpr std::string_view kGameFolderWrites[] = {"options.txt", "servers.dat", "command_history.txt",
                                                         "hotbar.nbt"};

// A game folder's own temporaries: those of `kGameFolderWrites` beside
// them, and the world removal and restore work directly in its "saves".
// Nothing else in it is this system's, so nothing below is looked at
// (the worlds, the mods' folders, the configs).
std::size_t sweep_game_folder_temps(const std::filesystem::path& game);

// A folder of an instance's records that holds copies of the player's game
// files: `copies` below a folder named `owner`, or, when `suffixed`, named
// `owner` and a suffix after a dot ("{owner}.new").
struct GameFileCopies {
  std::string_view owner;
  std::string_view copies;
  bool suffixed = false;
};

// The names of the folders and files of the layers above core that the
// data folder's sweep sets apart, each from the module that writes it: the
// start-up code hands them down. Where a name or list is empty, the sweep
// leaves its kind out: no records, game folder, server folder or client
// files are swept, no copies set apart, and no folder taken for the trash.
struct DataFolderLayout {
  // Instances being removed, directly in the data folder: never looked at.
  std::string_view trash;
  // In an instance folder: its records folder and its game folder.
  std::string_view instance_records;
  std::string_view instance_game;
  // In an instance's records: the copies of the player's game files.
  std::span<const GameFileCopies> game_file_copies;
  // In a dev server's folder, a launcher-made server's own folder, and the
  // files the launcher sets up there.
  std::string_view dev_server_folder;
  std::span<const std::string_view> server_folder_writes;
  // The files the launcher writes in a test client's folder (its game
  // folder), its run record among them.
  std::span<const std::string_view> test_client_writes;
};

// The data folder at start-up: the temporary files marked as written
// outside it (`OutsideTempMark`) first; then the atomic writes'
// temporaries where the launcher writes its own files: directly in the data
// folder, in the tree of each of its stores (settings, the store, java,
// meta, cache, skins, secrets, sync, logs, backups, so that a store added
// later is swept without being named here; 64 folders deep at most, a
// deeper folder said in the log and left), with the unpacked natives in
// store/natives and the runtimes moved aside in java. Of an instance only
// its own records (the files directly in it, its records' tree but the
// copies of the player's files kept there) and its game folder as
// `sweep_game_folder_temps`; of the dev home its records and caches, each
// dev server's and workspace server's own record files, the files set up in
// a launcher-made server's folder and those prepared in a test client's.
// Everything else in them (worlds, plugins' data, configs, the player's
// folders) and the instances being removed are never looked at. The names
// of those folders and files come from `layout`.
std::size_t sweep_data_folder_temps(const Paths& paths, const DataFolderLayout& layout);

// The folder of the marks below the data folder's cache: "temp-marks".
inline constexpr std::string_view kTempMarksFolder = "temp-marks";

// A temporary file this process writes outside the data folder (an export
// beside the player's chosen output), which no sweep of the data folder
// finds: noted in `marks` as a file "{pid}-{n}" that holds the temporary
// path (absolute, its folder's links resolved), so that the next start
// removes what a killed process left there.
// The mark goes with this object. Blocking.
class OutsideTempMark {
 public:
  OutsideTempMark() = default;
  // Writes the mark; a mark that can't be written is a warning, and the
  // write goes on without it. An empty `marks` marks nothing.
  OutsideTempMark(const std::filesystem::path& marks, const std::filesystem::path& temp);
  OutsideTempMark(OutsideTempMark&& other) noexcept;
  OutsideTempMark& operator=(OutsideTempMark&&) = delete;
  ~OutsideTempMark();

 private:
  std::filesystem::path mark_;
};

// For every mark in `marks` whose process is gone: removes its temporary
// file and the files made beside it under its name and a suffix
// ("{name}.{suffix}", the ZIP writer's own temporary), then the mark. Only
// regular files whose names are temporary names of the mark's process go
// (the name before the suffix), through their folder opened once; links are
// never followed, a folder that is a link is not opened, and a mark whose
// text doesn't read back as an absolute path in normal form (one holding a
// NUL or a line feed) removes only itself. Gives how many files went.
std::size_t sweep_outside_temp_marks(const std::filesystem::path& marks);

// `sweep_stale_temp_files` of the atomic writes' temporaries, but at most
// once per folder in this process: for folders swept as they are opened
// (instance folders).
std::size_t sweep_stale_temp_files_once(const std::filesystem::path& folder);

// `sweep_game_folder_temps`, at most once per game folder in this process.
std::size_t sweep_game_folder_temps_once(const std::filesystem::path& game);

}  // namespace varu::core
