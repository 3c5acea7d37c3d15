/*
 * Decides for each launch whether the JVM records a class list, uses a shared archive or runs
 * plain, and builds that archive in the background. A key hashed from the launch inputs names the
 * files in one folder, and which of those files exist is the state carried between launches.
 * prepare reads that state and edits the command; after_exit later marks a refusal or passes a
 * recorded list to spawn_build. build_archive then filters the list, runs Java twice and renames
 * the result into place. Threads share a mutex-guarded set of folders under build and two atomic
 * settings for the Java runs.
 */
#include "game/launch/fast_start.h"

#include <fmt/format.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>

#include "base/ascii.h"
#include "base/ascii_affix.h"
#include "core/async/runtime.h"
#include "core/command_error.h"
#include "core/ignore.h"
#include "core/log.h"
#include "core/security/text_rules.h"
#include "core/util/child_process.h"
#include "core/util/fs.h"
#include "core/util/hash.h"
#include "core/util/path_name.h"
#include "core/util/spawn.h"
#include "core/util/split.h"
#include "core/util/utf8.h"
#include "game/instance/instance_config.h"
#include "game/java/child_process.h"

namespace fs = std::filesystem;

namespace varu::game::launch::fast_start {

namespace {

// The JVM takes extra options from these, which archive_key would not see. prepare therefore gives
// up when the game's environment names one, and run_java strips them from its child.
constexpr std::string_view kJavaOptionVariables[] = {"JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS", "JDK_JAVA_OPTIONS"};

// Counts for each Java run by itself: at 300'000 ms the dump and the check may take five minutes
// each.
std::atomic<long long> g_run_limit_ms{300'000};
std::atomic<bool> g_lower_priority{true};

std::mutex g_builds_mutex;
std::set<fs::path>& builds_in_flight() {
  // Never freed, so a detached build that ends during process exit can still erase its entry.
  // Callers hold g_builds_mutex for as long as they use the reference.
  static auto* set = new std::set<fs::path>();  // lives as long as the process
  return *set;
}

fs::path key_file(const fs::path& folder, std::string_view key, std::string_view suffix) {
  return folder / (std::string(key) + std::string(suffix));
}

std::string detail_text(const core::CoreError& e) { return core::error_detail(e).value_or(""); }

// Only the last dot counts: "a.JAR" is a jar, "a.jar.disabled" is not, and neither is a bare
// ".jar".
bool is_jar_name(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return base::lower_ascii(name.substr(dot + 1)) == "jar";
}

// Whitespace-separated tokens of a line (Unicode white space).
std::vector<std::string_view> tokens_of(std::string_view line) {
  // The views point into the text behind `line`, which has to outlive them. `start` is npos while
  // the scan is between tokens.
  std::vector<std::string_view> out;
  std::size_t pos = 0, start = std::string_view::npos;
  while (pos < line.size()) {
    auto step = core::utf8_decode_at(line, pos);
    // A byte that doesn't decode is no space, so it stays inside its token.
    bool space = step.ok && core::security::unicode_space(step.code_point);
    if (space && start != std::string_view::npos) {
      out.push_back(line.substr(start, pos - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = pos;
    }
    pos += step.length;
  }
  if (start != std::string_view::npos) out.push_back(line.substr(start));
  return out;
}

// The last 8 lines of standard error, joined with " | ".
std::string stderr_tail(std::string_view raw) {
  std::string text = core::utf8_lossy(raw);
  const std::vector<std::string_view> lines = core::split_lines(text);
  std::size_t first = lines.size() > 8 ? lines.size() - 8 : 0;
  std::string out;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i > first) out += " | ";
    out += lines[i];
  }
  return out;
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

void write_quietly(const fs::path& path, std::string_view text) {
  core::ignore(core::write_atomic(path, std::string(text) + "\n"), "a mark only: the next start writes it again");
}

// The state travels with the mode because Off has two causes, Failed and ClassList, and only
// ClassList starts a build. `file` stays empty in mode Off.
struct Decision {
  Mode mode = Mode::Off;
  ArchiveState state = ArchiveState::Nothing;
  fs::path file;
};

}  // namespace

fs::path folder_of(const fs::path& instance_dir) { return game::instance_varu_dir(instance_dir) / "cds"; }

std::string_view mode_label(const std::optional<FastStartExit>& exit) {
  if (!exit) return "off";
  return exit->job ? "record" : "use";
}

void set_run_limit_for_tests(std::chrono::milliseconds limit) { g_run_limit_ms = limit.count(); }

void set_lower_priority_for_tests(bool lower) { g_lower_priority = lower; }

std::string stamp_line(const fs::path& path) {
  std::string text = core::path_display(path);
  auto stamp = core::file_stamp(path);
  // A file that can't be read still gives a line, so the key changes once it can be.
  if (!stamp) return text + "|-";
  // A time past what 64-bit nanoseconds hold is unknown.
  std::int64_t nanos = 0;
  // 2 s and 5 ns give 2000000005. A time of zero or less skips both sums and is stamped as 0.
  if (stamp->mtime_secs > 0 && (__builtin_mul_overflow(stamp->mtime_secs, std::int64_t{1'000'000'000}, &nanos) ||
                                __builtin_add_overflow(nanos, std::int64_t{stamp->mtime_nanos}, &nanos)))
    return fmt::format("{}|{}|-", text, stamp->size);
  return fmt::format("{}|{}|{}", text, stamp->size, nanos);
}

// The hash covers these lines in this order, so a change to their text or order gives new keys and
// leaves existing archives unused.
std::string archive_key(const FastStartJob& job) {
  std::vector<std::string> lines{"cds-1", stamp_line(job.java)};
  fs::path bin = job.java.parent_path();
  // For "/opt/jdk/bin/java" this stamps "/opt/jdk/lib/modules", the JDK's own classes. A bare
  // "java" has no parent folder and gets no such line.
  if (!bin.empty() && bin.has_parent_path() && bin.parent_path() != bin)
    lines.push_back(stamp_line(bin.parent_path() / "lib" / "modules"));
  for (std::size_t i = 0; i < job.jvm_args.size(); ++i) {
    const std::string& arg = job.jvm_args[i];
    // System properties stay out of the key, so launches that differ only in a "-D" value share
    // one archive.
    if (arg.starts_with("-D")) continue;
    lines.push_back(arg);
    // The flag itself is in the key but its value is skipped; the entries are stamped one by one
    // below, which also notices a jar replaced under the same path.
    if (arg == "-cp" || arg == "-classpath" || arg == "--class-path") ++i;  // the class path value
  }
  for (const auto& entry : job.classpath) lines.push_back(stamp_line(entry));
  lines.push_back(job.main_class);
  std::vector<std::string> jars;
  for (const fs::path& path : core::folder_paths(job.mods_dir)) {
    auto name = core::last_normal_name(path);
    if (name && is_jar_name(*name)) jars.push_back(stamp_line(path));
  }
  // Sorted so that the order of the folder listing can't change the key. The class path above
  // keeps its order, which matters to the JVM.
  std::ranges::sort(jars);
  lines.insert(lines.end(), jars.begin(), jars.end());
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) joined += '\n';
    joined += lines[i];
  }
  return core::sha1_hex(joined).substr(0, 16);
}

// The order of the checks is a ranking: an archive beats a failure mark, and a failure mark beats
// a class list, so a failed key is not built again.
ArchiveState archive_state(const fs::path& folder, std::string_view key) {
  std::error_code ec;
  if (fs::is_regular_file(key_file(folder, key, ".jsa"), ec)) return ArchiveState::Ready;
  if (fs::exists(key_file(folder, key, ".failed"), ec)) return ArchiveState::Failed;
  ec.clear();
  auto size = fs::file_size(key_file(folder, key, ".classlist"), ec);
  // An empty list counts as Nothing, and the next launch records again.
  if (!ec && size > 0) return ArchiveState::ClassList;
  return ArchiveState::Nothing;
}

std::vector<std::string> launch_flags(Mode mode, const fs::path& file, std::uint32_t java_major) {
  std::string path = file.string();
  switch (mode) {
    case Mode::Use: {
      // Without "-Xshare:on" the JVM runs on when it can't map the archive; the log flag keeps its
      // messages about that out of the game's output.
      std::vector<std::string> flags{"-XX:SharedArchiveFile=" + path, "-Xlog:cds=off"};
      if (java_major > 23) flags.push_back("-Xlog:aot=off");
      return flags;
    }
    case Mode::Record: return {"-XX:DumpLoadedClassList=" + path};
    case Mode::Off: break;
  }
  return {};
}

bool is_conflicting_arg(std::string_view arg) {
  for (std::string_view prefix : {"-Xshare", "-javaagent", "-agentlib", "-agentpath"})
    if (arg.starts_with(prefix)) return true;
  if (!arg.starts_with("-XX:")) return false;
  // Searched anywhere in the argument, so "-XX:+AutoCreateSharedArchive" and
  // "-XX:-UseSharedSpaces" match as well as the "=" forms.
  for (std::string_view word : {"SharedArchiveFile", "SharedClassListFile", "DumpLoadedClassList",
                                "ArchiveClassesAtExit", "AutoCreateSharedArchive", "UseSharedSpaces", "AOTCache",
                                "AOTMode", "AOTConfiguration"})
    if (arg.find(word) != std::string_view::npos) return true;
  return false;
}

void remove_other_keys(const fs::path& folder, std::string_view key) {
  // The dot ends the key, so for key "ab" a file "abc.jsa" is not taken as its own. Failure marks
  // of other keys go too.
  std::string prefix = std::string(key) + ".";
  for (const fs::directory_entry& entry : core::list_folder(folder).entries) {
    std::string name = core::utf8_lossy(entry.path().filename().native());
    if (name.starts_with(prefix)) continue;
    std::error_code kind_ec;
    // symlink_status doesn't follow links: a link to a folder is removed as a link and its target
    // stays.
    if (entry.symlink_status(kind_ec).type() == fs::file_type::directory) continue;  // folders stay
    remove_quietly(entry.path());
  }
}

std::optional<FastStartExit> prepare(const PrepareInput& input, command::GameCommand& command) {
  if (!input.enabled) return std::nullopt;
  for (const auto& [name, value] : input.game_env)
    if (std::ranges::find(kJavaOptionVariables, name) != std::end(kJavaOptionVariables)) return std::nullopt;
  fs::path folder = folder_of(input.instance_dir);
  std::string main_class = input.main_class.value_or(std::string(kDefaultMainClass));
  if (input.java_major < 17) return std::nullopt;
  // HotSpot reads ":" in SharedArchiveFile as a separator between two archives, so such a path
  // can't be passed.
  if (core::path_display(folder).find(':') != std::string::npos) return std::nullopt;
  auto main_at = std::ranges::find(command.args, main_class);
  if (main_at == command.args.end()) return std::nullopt;
  // Copied before any fast start flag is inserted, so the key and the later build see the plain
  // arguments.
  std::vector<std::string> jvm_args(command.args.begin(), main_at);
  if (std::ranges::any_of(jvm_args, [](const std::string& a) { return is_conflicting_arg(a); })) return std::nullopt;

  FastStartJob job{folder, "", command.program, jvm_args, input.classpath, main_class, input.game_dir / "mods"};
  auto decided = [&job]() -> core::Result<Decision> {
    job.key = archive_key(job);
    Decision d;
    d.state = archive_state(job.dir, job.key);
    switch (d.state) {
      case ArchiveState::Ready:
        d.mode = Mode::Use;
        d.file = key_file(job.dir, job.key, ".jsa");
        break;
      case ArchiveState::Failed:
      case ArchiveState::ClassList: break;
      case ArchiveState::Nothing: {
        std::error_code ec;
        fs::create_directories(job.dir, ec);
        if (ec) return core::fail(core::CoreError::io(job.dir, ec));
        // Runs only when a new recording begins, and clears out what earlier keys left in the
        // folder.
        remove_other_keys(job.dir, job.key);
        d.mode = Mode::Record;
        d.file = key_file(job.dir, job.key, ".classlist");
        break;
      }
    }
    return d;
  }();
  if (!decided) {
    core::log::warn(kTarget, "fast start skipped: {}", detail_text(decided.error()));
    return std::nullopt;
  }
  std::string_view label = decided->mode == Mode::Use ? "use" : decided->mode == Mode::Record ? "record" : "off";
  core::log::debug(kTarget, "fast start: {} ({})", label, job.key);
  // Reached when a list was recorded but no archive followed, for instance because the program
  // ended before after_exit ran. If a build is already under way, spawn_build does nothing.
  if (decided->state == ArchiveState::ClassList) {
    spawn_build(job);
    return std::nullopt;
  }
  if (decided->mode == Mode::Off) return std::nullopt;

  auto flags = launch_flags(decided->mode, decided->file, input.java_major);
  // jvm_args.size() is the index of the main class. With 5 JVM arguments, two flags land at 5 and
  // 6 and the main class moves to 7; behind it they would reach the game instead of the JVM.
  auto at = command.args.begin() + static_cast<std::ptrdiff_t>(jvm_args.size());
  command.args.insert(at, flags.begin(), flags.end());
  // Folder and key are copied out first, because the next line moves the job away.
  FastStartExit exit{job.dir, job.key, std::nullopt};
  if (decided->mode == Mode::Record) exit.job = std::move(job);
  return exit;
}

void after_exit(const FastStartExit& exit, bool exited, int code, const std::vector<std::string>& lines) {
  // A game can end with code 1 for its own reasons, so one of the JVM's own messages must be in
  // the output too.
  bool refused = exited && code == 1 && std::ranges::any_of(lines, [](const std::string& line) {
                   return line.find("Unrecognized VM option") != std::string::npos ||
                          line.find("Could not create the Java Virtual Machine") != std::string::npos;
                 });
  if (refused) {
    core::log::warn(kTarget, "the JVM refused the fast start options: next launches go without");
    // The archive has to go as well as the mark being written: archive_state looks for ".jsa"
    // first and would still answer Ready.
    remove_quietly(key_file(exit.dir, exit.key, ".jsa"));
    write_quietly(key_file(exit.dir, exit.key, ".failed"), "the JVM refused the options");
    return;
  }
  // The exit code doesn't matter here: a game that crashed but left a non-empty list still starts
  // a build.
  if (exit.job && archive_state(exit.dir, exit.key) == ArchiveState::ClassList) spawn_build(*exit.job);
}

bool build_in_flight(const fs::path& folder) {
  std::lock_guard lock(g_builds_mutex);
  return builds_in_flight().contains(folder);
}

void spawn_build(FastStartJob job) {
  {
    std::lock_guard lock(g_builds_mutex);
    // The folder is the unit, not the key: a second job for the same folder is dropped, even with
    // another key.
    if (!builds_in_flight().insert(job.dir).second) return;  // one build per folder at a time
  }
  auto shared = std::make_shared<FastStartJob>(std::move(job));
  // The build runs on its own after the game it was started for: it holds
  // only its job and the process-wide table of builds under way.
  core::async::spawn_blocking([shared] {
    // Runs without the lock, which would otherwise block other callers for minutes. The entry goes
    // only after the clean-up, so build_in_flight turns false once the files are settled.
    build_archive(*shared);
    std::lock_guard lock(g_builds_mutex);
    builds_in_flight().erase(shared->dir);
  }).detach();  // holds only its job
}

core::Status run_java(const FastStartJob& job, std::string_view label, const std::vector<std::string>& step_args) {
  java::ChildSpec spec;
  spec.program = job.java;
  // The game's own JVM arguments come first, so the archive is made and checked under the settings
  // and class path it will be used with.
  spec.args = job.jvm_args;
  spec.args.insert(spec.args.end(), step_args.begin(), step_args.end());
  spec.env_remove.assign(std::begin(kJavaOptionVariables), std::end(kJavaOptionVariables));
  spec.limit = std::chrono::milliseconds(g_run_limit_ms.load());
  spec.work_dir = job.dir;
  spec.lower_priority = g_lower_priority.load();
  const std::expected<java::ChildOutcome, std::error_code> ran = java::run_child(spec);
  if (!ran) {
    if (ran.error().value() == ENOENT || ran.error().value() == EACCES || ran.error().value() == ENOEXEC)
      return core::fail(core::CoreError::area("fast_start", "Couldn't start Java.", {},
                                              fmt::format("{}: {}", label, ran.error().message())));
    return core::fail(
        core::CoreError::area("fast_start", "Java failed.", {}, fmt::format("{}: {}", label, ran.error().message())));
  }
  if (ran->end == java::ChildOutcome::End::TimedOut || ran->end == java::ChildOutcome::End::Cancelled) {
    // Rounds up: 1500 ms reads as 2 s, and a limit below one second never shows as 0 s.
    long long secs = (g_run_limit_ms.load() + 999) / 1000;
    return core::fail(
        core::CoreError::area("fast_start", "Java took too long.", {}, fmt::format("{}: over {}s", label, secs)));
  }
  if (ran->success()) return {};
  return core::fail(core::CoreError::area(
      "fast_start", "Java failed.", {},
      fmt::format("{}: {} {}", label, core::exit_status_text(ran->wait_status), stderr_tail(ran->err))));
}

void build_archive(const FastStartJob& job) {
  const auto began = std::chrono::steady_clock::now();
  const fs::path list = key_file(job.dir, job.key, ".classlist");
  const fs::path filtered = key_file(job.dir, job.key, ".classlist.filtered");
  // Dumped under another name because archive_state takes any regular "<key>.jsa" file as Ready,
  // even one half written or not yet checked.
  const fs::path tmp = key_file(job.dir, job.key, ".jsa.tmp");
  const fs::path archive = key_file(job.dir, job.key, ".jsa");

  auto steps = [&]() -> core::Status {
    auto text = core::read_whole_file(list);
    if (!text) return core::fail(std::move(text).error());
    VARU_TRY_VOID(core::write_atomic(filtered, filter_class_list(*text, signed_jar_classes(job.classpath))));
    // The order of the log flags matters: the first turns all logging off, the second brings back
    // errors on standard error, where run_java picks up its detail text.
    if (auto dumped = run_java(job, "dump",
                               {"-Xshare:dump", "-XX:SharedClassListFile=" + filtered.string(),
                                "-XX:SharedArchiveFile=" + tmp.string(), "-Xlog:disable", "-Xlog:all=error:stderr"});
        !dumped)
      return dumped;
    // "-Xshare:on" makes the JVM fail when it can't map the archive instead of running on without
    // it, and "-version" ends the run before any main class starts.
    if (auto checked = run_java(job, "check",
                                {"-XX:SharedArchiveFile=" + tmp.string(), "-Xshare:on", "-Xlog:disable",
                                 "-Xlog:all=error:stderr", "-version"});
        !checked)
      return checked;
    std::error_code ec;
    fs::rename(tmp, archive, ec);
    if (ec) return core::fail(core::CoreError::io(archive, ec));
    return {};
  };
  auto result = steps();

  // A clean-up of work files only.
  for (std::string_view suffix : {".classlist", ".classlist.filtered", ".jsa.tmp", ".args"})
    remove_quietly(key_file(job.dir, job.key, suffix));

  if (!result) {
    std::string text = detail_text(result.error());
    core::log::warn(kTarget, "fast start archive failed ({}): {}", core::path_display(job.dir), text);
    // Written after the class list is gone. Without this mark the next launch would find Nothing,
    // record again and repeat the same failing build.
    write_quietly(key_file(job.dir, job.key, ".failed"), text);
  } else {
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    core::log::info(kTarget, "fast start archive made in {:.1f} s: {}", secs, core::path_display(job.dir));
  }
}

std::string filter_class_list(std::string_view text, const std::set<std::string>& signed_classes) {
  // Cuts what follows the last newline: "a/B\nc/D\ne/F i" keeps the first two lines. Text without
  // a newline becomes empty.
  auto last_nl = text.rfind('\n');
  text = last_nl == std::string_view::npos ? std::string_view{} : text.substr(0, last_nl + 1);

  std::vector<std::string_view> lines;
  for (std::string_view rest = text; !rest.empty();) {
    auto nl = rest.find('\n');
    lines.push_back(rest.substr(0, nl));
    rest.remove_prefix(nl + 1);  // every kept line ends with "\n"
  }

  // Gathered in a pass of its own, since a class may appear on a plain line before the line with
  // its source; every class line under that name is then dropped.
  std::set<std::string, std::less<>> custom;
  for (std::string_view line : lines) {
    if (line.empty() || line.front() == '#' || line.front() == '@') continue;
    if (line.find(" source: ") == std::string_view::npos) continue;
    auto tokens = tokens_of(line);
    if (!tokens.empty()) custom.emplace(tokens.front());
  }

  std::string out;
  for (std::string_view line : lines) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto tokens = tokens_of(line);
    // Blank lines end here, which also makes reading tokens[0] below valid.
    if (tokens.empty()) continue;
    bool keep = true;
    if (tokens[0].starts_with("#") || tokens[0] == "@lambda-form-invoker") {
      // A lone "@" word has no second token, so it must be caught before tokens[1] is read.
      keep = true;
    } else if (tokens[0].starts_with("@") && tokens.size() < 2) {
      keep = true;
    } else {
      // An "@" line names its class second: "@lambda-proxy a/B run" goes when "a/B" goes.
      std::string_view name = tokens[0].starts_with("@") ? tokens[1] : tokens[0];
      keep = !custom.contains(name) && !signed_classes.contains(std::string(name));
    }
    if (keep) {
      out += line;
      out += '\n';
    }
  }
  return out;
}

std::set<std::string> signed_jar_classes(const std::vector<fs::path>& jars) {
  std::set<std::string> out;
  for (const auto& jar : jars) {
    int error = 0;
    // zip_discard closes the jar without writing to it. A jar that doesn't open is skipped and
    // adds no classes.
    std::unique_ptr<zip_t, decltype(&zip_discard)> archive(zip_open(jar.c_str(), ZIP_RDONLY, &error), &zip_discard);
    if (!archive) continue;
    zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count < 0) continue;
    // Collected first and added at the end, because the signature file may come after the classes
    // in the jar.
    std::vector<std::string> names;
    bool is_signed = false;
    for (zip_int64_t i = 0; i < count; ++i) {
      const char* raw = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
      if (!raw) continue;
      std::string_view name(raw);
      if (name.starts_with("META-INF/")) {
        std::string_view inside = name.substr(9);
        // Only a file directly in the folder counts: "META-INF/A.SF" marks the jar as signed,
        // "META-INF/x/A.SF" does not.
        if (inside.find('/') == std::string_view::npos && base::ends_with_ignoring_ascii_case(inside, ".SF"))
          is_signed = true;
        continue;
      }
      // Cuts the 6 characters of ".class", so "a/b/C.class" becomes "a/b/C", the form used in the
      // class list.
      if (name.ends_with(".class")) names.emplace_back(name.substr(0, name.size() - 6));
    }
    if (is_signed) out.insert(names.begin(), names.end());
  }
  return out;
}

}  // namespace varu::game::launch::fast_start
