// A tiny fake game for launch tests: one Java main class, `FakeGame`,
// compiled at test time with the system JDK 17. When it runs it writes
// "fake-game-report.txt" in its working folder (lines "cwd=", "arg=" per
// argument, "env=NAME=value" per variable, sorted), prints a few console
// lines, then acts as FAKE_GAME_MODE says:
//   exit (default)  exits with FAKE_GAME_EXIT (0 when unset)
//   wait            prints "waiting" and sleeps until it is signalled
//   ignore-term     the same, but SIGTERM is ignored
//   lines           prints FAKE_GAME_LINES lines numbered from 1, then exits
//   kill            ends itself with SIGKILL
// With FAKE_GAME_SAY set it prints that text after its own first lines (the
// game's sign that its window is up, say, or a crash's signs), and
// FAKE_GAME_LATER FAKE_GAME_LATER_MS milliseconds after that (1000 when
// unset), for lines whose spacing in time counts. With
// FAKE_GAME_ECHO_ARGS set it first prints its arguments and a session line
// with its fourth argument; with FAKE_GAME_CRASH_REPORT set it writes a crash
// report under "crash-reports" (FAKE_GAME_REPORT_TEXT, else one without a
// cause) and announces it as the game does; FAKE_GAME_FATAL_LOG is written as
// the JVM's "hs_err_pid<pid>.log" in the game folder, "@TOKEN@" replaced by
// the access token. In these texts a backslash followed by "n" stands for a
// line feed. Whatever its mode, it halts (exit code 1) once its lifeline
// ends: the read end of a pipe that a test process using these helpers
// hands to every child it starts, at the number FAKE_GAME_LIFELINE_FD
// names, and whose write end only that process holds; so a game started
// by a test (itself or through a launcher or dev host it started) ends
// with the test's process, however that ends.
//
// The same jar holds `FakeClient`, the stand-in game of test clients. It
// writes "fake-client-report.txt" in its working folder ("cwd=", "arg=" per
// argument, "jvm=" per JVM argument, "prop=NAME=value" per system property, "env=NAME=value" per
// variable, sorted), then, when its `mods` folder holds a Steward client
// jar, runs the stand-in Steward client mod (tests/peers/steward) as a child
// in its own process group, ignores SIGTERM itself and exits with the mod's
// code; without one it waits until it is signalled. It takes the player
// name from --username, the server from --quickPlayMultiplayer and the
// version from --version (1.20.4 when absent).
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace varu::testing {

// The variable naming the lifeline's descriptor, set in the test's own
// environment before `main`.
inline constexpr const char* kFakeGameLifelineVariable = "FAKE_GAME_LIFELINE_FD";

// The folder holding FakeGame.class (compiled once per run), or
// nothing when no JDK is installed.
std::optional<std::filesystem::path> fake_game_classes();
// A jar holding FakeGame.class (built once per run, beside those classes).
std::optional<std::filesystem::path> fake_game_jar();
// Whether the npm peers that FakeClient's Steward client mod and the fake
// dev server's game port run on are installed (tests/peers/steward and
// tests/peers/minecraft below VARU_TEST_SOURCE_DIR, else the working folder).
bool stand_in_peers_installed();
// The JDK's java, as `system_jdk_java`.
std::optional<std::filesystem::path> fake_game_java();

struct FakeGameReport {
  std::string cwd;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
};

// The main class of the stand-in game of test clients.
inline constexpr const char* kFakeClientMainClass = "FakeClient";
// The file in the dev home (two folders above a client's folder) that tells
// the stand-in Steward client mod how each player behaves, by player name:
// {"Tester1": {"exit": 3}, "Tester2": {"ignoreTerm": true}, ...} with
// `exit` (code, right after start), `ignoreTerm`, `stayLoading` (never
// leaves "starting"), `neverJoin` (the menu, never joining), `backToMenu`
// (joining, then the menu without connecting), `kick` (a reason the server
// kicks it with while it joins), `prelude` ([[state, ms], ...] before the
// join) and `startMs` (time in "starting" first). See
// tests/peers/steward/client.mjs.
inline constexpr const char* kFakeClientControlFile = "fake-client-control.json";

struct FakeClientReport {
  std::string cwd;
  std::vector<std::string> args;
  std::vector<std::string> jvm_args;  // the JVM's own arguments, as it took them
  std::map<std::string, std::string> props;
  std::map<std::string, std::string> env;
};

// Reads FakeClient's report in `game_dir`; nothing while it hasn't been
// written.
std::optional<FakeClientReport> read_fake_client_report(const std::filesystem::path& game_dir);

// Reads the report in `game_dir`; nothing while it hasn't been written.
std::optional<FakeGameReport> read_fake_game_report(const std::filesystem::path& game_dir);
// Waits up to `seconds` for the report.
std::optional<FakeGameReport> wait_fake_game_report(const std::filesystem::path& game_dir, int seconds = 20);

// A version document (JSON text) whose main class is FakeGame: new style
// (an `arguments` object) or old style (`minecraftArguments`).
std::string fake_game_version_json(const std::string& id, bool new_style);

}  // namespace varu::testing
