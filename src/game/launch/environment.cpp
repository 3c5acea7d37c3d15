/*
 * Works out what surrounds a game launch and starts the process. Settings are resolved first, the
 * instance's own value before the launcher's, and probes of the machine decide which of the wanted
 * tools and graphics variables are used. The plan is plain data built from its input: command
 * words, a wrapper prefix and an ordered list of variables. At the start that list is laid over
 * the launcher's environment, once the Java option variables are out of it and wrongly tagged
 * joysticks from sysfs and udev are on SDL's ignore list. The options.txt step stands apart and
 * belongs before the start.
 */
#include "game/launch/environment.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "base/hex_digit.h"
#include "core/log.h"
#include "core/security/text_rules.h"
#include "core/util/blank.h"
#include "core/util/fs.h"
#include "core/util/path_name.h"
#include "core/util/split.h"
#include "core/util/time.h"

namespace varu::game::launch {
namespace {

// Gives a reference to one of its two arguments, so the setting passed as `fallback` must outlive
// the use of the result.
template <class T>
const T& pick(const std::optional<T>& own, const T& fallback) {
  return own ? *own : fallback;
}

// A blank command still counts as the instance's own choice: it is returned as it is, becomes no
// words in command_words, and so switches the launcher's command off for that instance.
std::optional<std::string> pick_command(const std::optional<std::string>& own, const std::optional<std::string>& fallback) {
  return own ? own : fallback;
}

// The splitter gets the variables along with the text, so a value with a space can stay one word
// inside double quotes: "$INST_NAME" gives My Pack as a single argument.
std::vector<std::string> command_words(const std::optional<std::string>& text, const core::EnvPairs& variables) {
  if (!text) return {};
  std::string_view trimmed = core::security::trim_unicode(*text);
  if (trimmed.empty()) return {};
  return command::split_command_words(trimmed, &variables);
}

// Compares the file name of each word, so /usr/games/gamemoderun counts as gamemoderun. Arguments
// are looked at too, which finds a tool that stands behind another wrapper.
bool names_tool(const std::vector<std::string>& words, std::string_view tool) {
  for (const auto& word : words)
    if (std::filesystem::path(word).filename() == tool) return true;
  return false;
}

// An empty file gives an empty string, not nothing: inserting no characters sets a fail state on
// `buffer`, while the check below is of `in`.
std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return buffer.str();
}

}  // namespace

bool nvidia_driver_present() {
  // With an error code passed in, a look that fails reads as false instead of throwing.
  std::error_code ec;
  return std::filesystem::exists("/proc/driver/nvidia/version", ec);
}

SystemProbes probe_system(const InstanceSettings& own, const core::Settings& settings, const core::SysRoots& roots) {
  // Each setting has to stay on the left of its &&: that order is what keeps the search from
  // running when the setting is off.
  return SystemProbes{.offload_allowed = true,
                      .nvidia_driver = pick(own.dedicated_gpu, settings.dedicated_gpu) && nvidia_driver_present(),
                      .gamemoderun = pick(own.gamemode, settings.gamemode) && core::find_on_path("gamemoderun", roots),
                      .mangohud = pick(own.mangohud, settings.mangohud) && core::find_on_path("mangohud", roots)};
}

namespace environment {

LaunchEnvironment plan(const PlanInput& in) {
  const InstanceSettings& own = *in.instance;
  const core::Settings& settings = *in.settings;
  LaunchEnvironment env;
  core::EnvPairs instance_vars{{"INST_ID", in.instance_id},
                               {"INST_NAME", in.instance_name},
                               {"INST_DIR", core::path_display(in.instance_dir)},
                               {"INST_MC_DIR", core::path_display(in.game_dir)},
                               {"INST_JAVA", core::path_display(in.java_path)}};
  // Cleaned once and used twice, for the command variables here and for the game's environment at
  // the end, so both see the same names and values.
  std::vector<core::EnvVar> user = core::clean_env_vars(pick(own.env, settings.env));
  env.variables = instance_vars;
  for (const auto& var : user) env.variables.emplace_back(var.name, var.value);

  // The commands are expanded against `variables`, so this has to come after the user's entries
  // are added; before that, a $MY from those entries would stay as written.
  env.pre_launch = command_words(pick_command(own.pre_launch_command, settings.pre_launch_command), env.variables);
  std::vector<std::string> user_wrapper =
      command_words(pick_command(own.wrapper_command, settings.wrapper_command), env.variables);
  env.post_exit = command_words(pick_command(own.post_exit_command, settings.post_exit_command), env.variables);

  // The setting is tested here as well as in the probe, since a caller can hand in probes that are
  // all true. A user wrapper that already names the tool keeps it from being started twice.
  if (pick(own.gamemode, settings.gamemode) && in.probes.gamemoderun && !names_tool(user_wrapper, "gamemoderun"))
    env.wrapper.emplace_back("gamemoderun");
  if (pick(own.mangohud, settings.mangohud) && in.probes.mangohud && !names_tool(user_wrapper, "mangohud")) {
    env.wrapper.emplace_back("mangohud");
    env.wrapper.emplace_back("--dlsym");
  }
  // The user's words go last, so the tools wrap the user's wrapper: with both tools on and "strace
  // -f" the prefix is gamemoderun mangohud --dlsym strace -f.
  env.wrapper.insert(env.wrapper.end(), user_wrapper.begin(), user_wrapper.end());

  // A game started directly gets no instance variables. The whole prefix is tested, so a tool
  // switched on by a setting is enough to bring them in.
  if (!env.wrapper.empty()) env.game_env = instance_vars;
  // Records the choice even when offload isn't allowed and no graphics variable follows.
  env.dedicated_gpu = pick(own.dedicated_gpu, settings.dedicated_gpu);
  if (env.dedicated_gpu && in.probes.offload_allowed) {
    env.game_env.emplace_back("DRI_PRIME", "1");
    if (in.probes.nvidia_driver) {
      env.game_env.emplace_back("__NV_PRIME_RENDER_OFFLOAD", "1");
      env.game_env.emplace_back("__GLX_VENDOR_LIBRARY_NAME", "nvidia");
      env.game_env.emplace_back("__VK_LAYER_NV_optimus", "NVIDIA_only");
    }
  }
  // Added last so that the user's entry wins when the list is applied in order: a DRI_PRIME of 0
  // here replaces the 1 from above.
  for (const auto& var : user) env.game_env.emplace_back(var.name, var.value);
  env.hook_work_dir = in.game_dir;
  return env;
}

}  // namespace environment

core::EnvPairs game_environment(const core::EnvPairs& inherited, const core::EnvPairs& game_env,
                                const std::vector<std::pair<std::uint16_t, std::uint16_t>>& ignored) {
  core::EnvPairs env = inherited;
  // Taken out before `game_env` is applied, so a Java option the user sets for the game still
  // reaches it.
  for (std::string_view name : kJavaOptionVariables) remove_env(env, name);
  if (!ignored.empty()) {
    std::string value;
    // An inherited list is kept in front of the new devices. A blank one is dropped, or the result
    // would begin with blanks and a comma.
    if (auto own = get_env(inherited, "SDL_GAMECONTROLLER_IGNORE_DEVICES"); own && !core::is_unicode_blank(*own))
      value = *own;
    for (const auto& [vendor, product] : ignored) {
      if (!value.empty()) value.push_back(',');
      value += fmt::format("0x{:04x}/0x{:04x}", vendor, product);
    }
    set_env(env, "SDL_GAMECONTROLLER_IGNORE_DEVICES", std::move(value));
  }
  for (const auto& [name, value] : game_env) set_env(env, name, value);
  return env;
}

core::Result<std::unique_ptr<core::ChildProcess>> spawn_game(const command::GameCommand& command,
                                                             const std::filesystem::path& console_log,
                                                             const core::EnvPairs& game_env) {
  base::UniqueFd fd = VARU_TRY(open_log_file(console_log));
  auto devices = environment::scan_controllers();
  if (!devices.empty()) {
    std::string list;
    for (const auto& [vendor, product] : devices)
      list += fmt::format("{}{:04x}:{:04x}", list.empty() ? "" : ", ", vendor, product);
    core::log::write(core::log::Level::Info, "varu_game::launch::controllers",
                     "devices tagged as joysticks that aren't controllers: hidden from the game",
                     {{"devices", list}});
  }
  ChildSpec spec;
  spec.argv.push_back(core::path_display(command.program));
  spec.argv.insert(spec.argv.end(), command.args.begin(), command.args.end());
  spec.work_dir = command.work_dir;
  spec.env = game_environment(process_environment(), game_env, devices);
  // The spec holds a bare descriptor number, so `fd` has to stay open until start_child returns.
  spec.output_fd = fd.get();
  spec.own_group = true;
  auto child = start_child(spec);
  // Closes the launcher's copy of the log before the error check, so both outcomes are covered.
  fd.reset();
  if (!child) {
    std::string code = child.error() == std::errc::no_such_file_or_directory ? "java_missing" : "launch_failed";
    return core::fail(
        core::CoreError::area(code, "The game couldn't be started.", {},
                              fmt::format("{}: {}", core::path_display(command.program), child.error().message())));
  }
  return std::move(*child);
}

std::shared_ptr<RunningGame> running_game_new(std::string id, std::uint32_t pid) {
  auto game = std::make_shared<RunningGame>(std::move(id), InstanceState::Launching);
  // The text is made from the record's own start time, not from a second look at the clock, so the
  // two agree.
  game->set_process(pid, core::rfc3339_from_unix_ms(game->started_ms()));
  return game;
}

namespace environment {

// A changed text is rebuilt with a line feed after each line, the last one included. An unchanged
// one gives nothing, so its line ends stay as they are on disk.
std::optional<std::string> skip_onboarding(std::string_view text) {
  std::vector<std::string> lines;
  for (std::string_view line : core::split_lines(text)) lines.emplace_back(line);
  bool changed = false, found = false;
  for (auto& line : lines) {
    std::size_t colon = line.find(':');
    // The whole key before the first colon has to match: onboardAccessibilityX:true is left alone,
    // and so is a line without a colon.
    if (colon == std::string::npos || std::string_view(line).substr(0, colon) != "onboardAccessibility") continue;
    found = true;
    if (std::string_view(line).substr(colon + 1) != "false") changed = true;
    // The loop goes on after a match, so a repeated key is set to false at each place.
    line = "onboardAccessibility:false";
  }
  if (!found) {
    lines.emplace_back("onboardAccessibility:false");
    changed = true;
  }
  if (!changed) return std::nullopt;
  std::string out;
  for (const auto& line : lines) {
    out += line;
    out.push_back('\n');
  }
  return out;
}

std::optional<core::CoreError> switch_onboarding_off(const std::filesystem::path& game_dir) {
  const std::filesystem::path file = game_dir / "options.txt";
  struct stat st;
  // lstat looks at the link itself and stat follows it. The link test has to come between them,
  // because stat writes over `st`. For a missing file lstat fails, and control goes on to the
  // write below.
  if (::lstat(file.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::stat(file.c_str(), &st) != 0) {
    std::error_code ec;
    const std::string to = std::filesystem::read_symlink(file, ec).string();
    core::log::warn("varu_game::launch::options", "options.txt not updated: its link leads to nothing at {}", to);
    return core::CoreError::area("launch_options_link_to_nothing",
                                 fmt::format("options.txt is a link to {}, where no file is (is its disk mounted?): "
                                             "the launcher wrote nothing there.",
                                             to),
                                 {{"file", std::string("options.txt")}, {"target", to}});
  }
  auto text = core::read_whole_file(file);
  if (auto changed = skip_onboarding(text ? *text : std::string()))
    if (auto written = core::write_atomic(file, *changed); !written)
      core::log::warn("varu_game::launch::options", "options.txt not updated: {}", written.error().to_string());
  return std::nullopt;
}

std::optional<std::string> read_trimmed(const std::filesystem::path& path) {
  auto text = read_text(path);
  if (!text) return std::nullopt;
  return std::string(core::security::trim_unicode(*text));
}

std::optional<std::uint16_t> read_hex_id(const std::filesystem::path& path) {
  auto text = read_trimmed(path);
  if (!text) return std::nullopt;
  std::string_view t = *text;
  // One leading sign is allowed: "+ab12" reads as 0xab12, and a lone "+" gives nothing.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : t) {
    const int digit = base::hex_digit_value(c);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint32_t>(digit);
    // Tested after each digit, so `value` can't wrap: at most 0xffff enters the next step, which
    // gives at most 0xfffff. "10000" is refused at its fifth digit.
    if (value > 0xffff) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::vector<std::uint64_t> parse_capability_bits(std::string_view text) {
  std::vector<std::uint64_t> words;
  std::istringstream in{std::string(text)};
  std::string word;
  while (in >> word) {
    std::uint64_t value = 0;
    // Sixteen hexadecimal digits fill 64 bits; a longer word counts as bad.
    bool ok = !word.empty() && word.size() <= 16;
    for (char c : word) {
      const int digit = base::hex_digit_value(c);
      if (digit < 0) ok = false;
      if (ok) value = value * 16 + static_cast<std::uint64_t>(digit);
    }
    // A bad word still takes its place, so the others keep their index: "g 1" becomes {1, 0} after
    // the reversal.
    words.push_back(ok ? value : 0);
  }
  std::reverse(words.begin(), words.end());
  return words;
}

std::vector<std::pair<std::uint16_t, std::uint16_t>> scan_controllers(const std::filesystem::path& sys_input,
                                                                      const std::filesystem::path& udev_data) {
  std::vector<std::pair<std::uint16_t, std::uint16_t>> found;
  for (const auto& entry : core::list_folder(sys_input).entries) {
    std::string name = entry.path().filename().string();
    if (!name.starts_with("event")) continue;
    auto dev = read_trimmed(entry.path() / "dev");
    if (!dev) continue;
    // A device number of 13:64 names the record c13:64. It was read trimmed because a line feed
    // left on it would end up in the file name.
    auto record = read_text(udev_data / ("c" + *dev));
    if (!record) continue;
    bool joystick = false;
    std::istringstream lines(*record);
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      joystick = joystick || line == "E:ID_INPUT_JOYSTICK=1";
    }
    if (!joystick) continue;
    std::filesystem::path device = entry.path() / "device";
    // A capability file that can't be read gives no words, so the device counts as having none of
    // those controls.
    auto abs = parse_capability_bits(read_text(device / "capabilities" / "abs").value_or(""));
    auto key = parse_capability_bits(read_text(device / "capabilities" / "key").value_or(""));
    bool axes = !abs.empty() && (abs[0] & 0x3f) != 0;
    // Word 4 starts at bit 256 and the shift drops its low 32 bits, so this asks for bits 288 to
    // 319. The size test comes first because a short list has no word 4.
    bool buttons = key.size() > 4 && (key[4] >> 32) != 0;
    if (axes || buttons) continue;
    auto vendor = read_hex_id(device / "id" / "vendor");
    auto product = read_hex_id(device / "id" / "product");
    if (!vendor || !product) continue;
    std::pair pair{*vendor, *product};
    if (std::find(found.begin(), found.end(), pair) == found.end()) found.push_back(pair);
  }
  return found;
}

}  // namespace environment

}  // namespace varu::game::launch
