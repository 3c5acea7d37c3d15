// Fast start: later launches of an instance start sooner with the JVM's
// class-data sharing (Java 17 and newer). One launch runs the game with a
// flag that makes the JVM write the classes it loads; after that game has
// ended a background build turns the list into a shared archive (a dump run
// and a check run, both at nice 19); every later launch whose inputs are
// unchanged passes the archive to the JVM.
//
// Everything lives in "<instance>/.varu/cds", in files named after a key: a
// 16-digit fingerprint of the Java, the JVM arguments, the class path, the
// main class and the mods jars. A new key starts over. Nothing here ever
// fails a launch: every problem ends in mode "off".
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/sys.h"
#include "game/launch/command.h"

namespace varu::game::launch {

// What one launch needs of fast start once the game has ended.
struct FastStartJob {
  std::filesystem::path dir;  // the fast-start folder
  std::string key;
  std::filesystem::path java;
  std::vector<std::string> jvm_args;  // the command's arguments in front of the main class
  std::vector<std::filesystem::path> classpath;
  std::string main_class;          // only for the key
  std::filesystem::path mods_dir;  // only for the key
};

// Kept with the running game in modes use and record; the job is there only
// in record mode.
struct FastStartExit {
  std::filesystem::path dir;
  std::string key;
  std::optional<FastStartJob> job;
};

namespace fast_start {

inline constexpr std::string_view kTarget = "varu_game::launch::fast_start";
inline constexpr std::string_view kDefaultMainClass = "net.minecraft.client.main.Main";

enum class Mode { Off, Use, Record };
enum class ArchiveState { Nothing, ClassList, Ready, Failed };

// "<instance>/.varu/cds"
std::filesystem::path folder_of(const std::filesystem::path& instance_dir);

// "off" without an exit record, "record" when it holds a job, else "use".
std::string_view mode_label(const std::optional<FastStartExit>& exit);

struct PrepareInput {
  bool enabled = true;        // the fastStart setting
  core::EnvPairs game_env;    // the user's environment entries for the game
  std::uint32_t java_major = 0;
  std::filesystem::path instance_dir;
  std::filesystem::path game_dir;
  std::optional<std::string> main_class;  // the version's; the default when none
  std::vector<std::filesystem::path> classpath;
};

// Decides the mode of this launch, inserts its flags in front of the main
// class argument of `command` and returns what the end of the game needs.
// Finding a class list without an archive starts its build (this launch
// then runs without). Never fails.
std::optional<FastStartExit> prepare(const PrepareInput& input, command::GameCommand& command);

// Run once the game has ended: a JVM that refused the flags marks the key
// as failed; a recorded class list starts the build.
void after_exit(const FastStartExit& exit, bool exited, int code, const std::vector<std::string>& lines);

std::string archive_key(const FastStartJob& job);
// "path|length|mtime-nanos", or "path|-" when the metadata can't be read.
std::string stamp_line(const std::filesystem::path& path);
ArchiveState archive_state(const std::filesystem::path& folder, std::string_view key);
std::vector<std::string> launch_flags(Mode mode, const std::filesystem::path& file, std::uint32_t java_major);
bool is_conflicting_arg(std::string_view arg);
// Deletes every file of the folder not named "<key>.…".
void remove_other_keys(const std::filesystem::path& folder, std::string_view key);

// Starts the build on the runtime unless one runs for the folder already.
void spawn_build(FastStartJob job);
// The build itself: filter, dump, check, move into place, clean up; a
// failure leaves "<key>.failed". Blocks until done.
void build_archive(const FastStartJob& job);
// One Java run of the build ("dump" or "check"): at nice 19 in the folder,
// the Java option variables removed, standard error kept for the error.
core::Status run_java(const FastStartJob& job, std::string_view label, const std::vector<std::string>& step_args);
// True while a build runs for the folder.
bool build_in_flight(const std::filesystem::path& folder);

// The class list without the classes the dump can't take: those of custom
// loaders and of signed jars; blank lines and an unfinished last line go.
std::string filter_class_list(std::string_view text, const std::set<std::string>& signed_classes);
// The classes ("a/b/C") of the signed jars among `jars`.
std::set<std::string> signed_jar_classes(const std::vector<std::filesystem::path>& jars);

// The limit of one Java run of the build; tests shorten it.
void set_run_limit_for_tests(std::chrono::milliseconds limit);
// Whether the build's Java runs at the lowest priority (it does): a test
// that builds with a real JDK on a machine kept busy runs it at its own, so
// that the busy processes can't starve it.
void set_lower_priority_for_tests(bool lower);

}  // namespace fast_start
}  // namespace varu::game::launch
