/*
 * Turns a version document and the settings of one launch into a program, a word list and a
 * working folder. `build` drives it: it derives the features and the placeholder values, lets the
 * rules pick the list entries, and then substitutes placeholders in the chosen words. Selection
 * comes before substitution, so a dropped entry never needs a value. JVM words, the main class and
 * game words are then joined in that order, as Java reads whatever follows the class name as the
 * game's own arguments. The command and address splitters at the end work on plain text and keep
 * no state between calls.
 */
#include "game/launch/command.h"

#include <cstdlib>

#include "base/ascii.h"
#include "core/log.h"
#include "core/security/text_rules.h"
#include "core/util/blank.h"
#include "core/util/decimal.h"
#include "core/util/path_name.h"
#include "core/util/utf8.h"
#include "game/install/legacy_args.h"
#include "game/meta/args.h"

namespace varu::game::launch::command {
namespace {

constexpr std::string_view kTarget = "varu_game::launch::command";
constexpr std::string_view kDefaultMainClass = "net.minecraft.client.main.Main";

bool is_name_start(char c) { return base::is_ascii_alpha(c) || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || base::is_ascii_digit(c); }

// Searches from the back so that the last definition of a name wins, then asks the process
// environment. An environment value that isn't valid UTF-8 counts as unknown, which leaves the
// reference as written.
std::optional<std::string> lookup(const Variables& variables, std::string_view name) {
  for (auto it = variables.rbegin(); it != variables.rend(); ++it)
    if (it->first == name) return it->second;
  std::string key(name);
  const char* value = std::getenv(key.c_str());
  if (!value || !core::utf8_valid(value)) return std::nullopt;
  return std::string(value);
}

// Expands the reference that starts with the "$" at text[pos] into `word`
// and gives the position after what it consumed.
std::size_t expand_variable(std::string_view text, std::size_t pos, const Variables& variables, std::string& word) {
  std::size_t next = pos + 1;
  if (next < text.size() && text[next] == '{') {
    std::size_t close = text.find('}', next + 1);
    if (close == std::string_view::npos) {
      word.append(text.substr(pos));
      return text.size();
    }
    std::string_view name = text.substr(next + 1, close - next - 1);
    // A name in braces must be made of letters, digits and "_" and not begin with a digit. Others,
    // such as "${1bad}" and "${}", are copied through with their braces.
    bool valid = !name.empty() && is_name_start(name.front());
    for (char c : name) valid = valid && is_name_char(c);
    std::optional<std::string> value = valid ? lookup(variables, name) : std::nullopt;
    if (value)
      word.append(*value);
    else
      word.append(text.substr(pos, close + 1 - pos));
    return close + 1;
  }
  if (next < text.size() && is_name_start(text[next])) {
    // Takes the longest possible name: "$Xy" looks up "Xy" even when only "X" is defined. Braces
    // end the name early, as in "${X}y".
    std::size_t end = next;
    while (end < text.size() && is_name_char(text[end])) ++end;
    std::string_view name = text.substr(next, end - next);
    if (auto value = lookup(variables, name))
      word.append(*value);
    else
      word.append(text.substr(pos, end - pos));
    return end;
  }
  // No name follows, so just the "$" is consumed and the caller goes on with the next character:
  // "$1" comes out as "$1".
  word.push_back('$');
  return next;
}

// The `arguments` object wins when a document has both forms. The result still holds its
// placeholders.
std::vector<std::string> game_list_raw(const VersionJson& version, const RuleContext& features) {
  if (version.arguments) return resolve_arguments(version.arguments->game, features);
  if (version.minecraft_arguments) return split_legacy_arguments(*version.minecraft_arguments);
  return {};
}

}  // namespace

bool supports_quick_play(const VersionJson& version) {
  if (!version.arguments) return false;
  for (const Argument& arg : version.arguments->game) {
    const auto* ruled = std::get_if<RuledArgument>(&arg);
    if (!ruled) continue;
    // Only the presence of the feature name counts here. The value it asks for and the rule's
    // action aren't looked at, so this tells what the version knows, not what this launch wants.
    for (const Rule& rule : ruled->rules)
      if (rule.features && rule.features->contains("has_quick_plays_support")) return true;
  }
  return false;
}

// Works on a copy, so the caller's rules stay unchanged. Both quick play modes stay false on a
// version without support, even when the user asked for one; `build` handles that case with other
// arguments.
RuleContext launch_features(const CommandInput& input) {
  const VersionJson& version = *input.version;
  RuleContext context = input.rules;
  context.features["is_demo_user"] = false;
  if (version.arguments && input.resolution) context.features["has_custom_resolution"] = true;
  bool quick = supports_quick_play(version);
  if (quick) context.features["has_quick_plays_support"] = true;
  bool single = quick && input.quick_play && std::holds_alternative<QuickPlaySingleplayer>(*input.quick_play);
  bool multi = quick && input.quick_play && std::holds_alternative<QuickPlayMultiplayer>(*input.quick_play);
  context.features["is_quick_play_singleplayer"] = single;
  context.features["is_quick_play_multiplayer"] = multi;
  return context;
}

// Size and quick play keys are present only when the launch has them. The optional account ids are
// always set, to an empty text if missing, because `substitute_arguments` drops a flag on an empty
// value.
Placeholders placeholder_values(const CommandInput& input) {
  const VersionJson& version = *input.version;
  const LaunchSession& s = input.session;
  Placeholders v;
  v["auth_player_name"] = s.name;
  v["auth_uuid"] = s.uuid;
  v["auth_access_token"] = s.access_token;
  v["auth_session"] = "token:" + s.access_token + ":" + s.uuid;
  v["auth_xuid"] = s.xuid.value_or("");
  v["clientid"] = s.client_id.value_or("");
  v["user_type"] = s.user_type;
  v["user_properties"] = "{}";
  v["version_name"] = version.id;
  v["version_type"] = version.type.value_or("release");
  v["game_directory"] = core::path_display(input.game_dir);
  v["assets_root"] = core::path_display(input.assets_root);
  v["assets_index_name"] = version.asset_index ? version.asset_index->id : version.assets.value_or("");
  // Falls back to the plain assets root when the launch has no separate folder for this version's
  // assets.
  v["game_assets"] = core::path_display(input.assets_virtual_dir.value_or(input.assets_root));
  v["natives_directory"] = core::path_display(input.natives_dir);
  std::string classpath;
  for (const auto& entry : input.classpath) {
    if (!classpath.empty()) classpath.push_back(':');
    classpath += core::path_display(entry);
  }
  v["classpath"] = std::move(classpath);
  v["classpath_separator"] = ":";
  v["library_directory"] = core::path_display(input.library_dir);
  v["launcher_name"] = "varu-launcher";
  v["launcher_version"] = input.launcher_version;
  v["quickPlayPath"] = core::path_display(input.game_dir / "quickPlay" / "log.json");
  if (input.resolution) {
    v["resolution_width"] = std::to_string(input.resolution->width);
    v["resolution_height"] = std::to_string(input.resolution->height);
  }
  if (input.quick_play) {
    if (const auto* single = std::get_if<QuickPlaySingleplayer>(&*input.quick_play))
      v["quickPlaySingleplayer"] = single->world;
    else
      v["quickPlayMultiplayer"] = std::get<QuickPlayMultiplayer>(*input.quick_play).address;
  }
  return v;
}

// An entry whose value is a list adds its words one by one at the entry's place, so a flag and its
// value stay neighbours. `substitute_arguments` depends on that.
std::vector<std::string> resolve_arguments(const std::vector<Argument>& list, const RuleContext& context) {
  std::vector<std::string> out;
  for (const Argument& arg : list) {
    if (const auto* plain = std::get_if<std::string>(&arg)) {
      out.push_back(*plain);
    } else if (const auto* ruled = std::get_if<RuledArgument>(&arg)) {
      if (!rules_allow(context, ruled->rules)) continue;
      if (const auto* one = std::get_if<std::string>(&ruled->value))
        out.push_back(*one);
      else
        for (const auto& value : std::get<std::vector<std::string>>(ruled->value)) out.push_back(value);
    }
  }
  return out;
}

std::vector<std::string> substitute_arguments(const std::vector<std::string>& list, const Placeholders& values) {
  std::vector<std::string> out;
  out.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string& entry = list[i];
    // The next entry is compared before substitution and must be the bare placeholder.
    // "x${auth_xuid}" therefore keeps its flag even when the id is empty.
    if (entry.size() >= 2 && entry.starts_with("--") && i + 1 < list.size() &&
        (list[i + 1] == "${auth_xuid}" || list[i + 1] == "${clientid}")) {
      std::string value = substitute_placeholders(list[i + 1], values);
      if (value.empty()) {
        // Moves onto the value, and the loop's own step then passes it. With "--xuid",
        // "${auth_xuid}", "--next" the index goes 0, 1, 2, and only "--next" is kept.
        ++i;
        continue;
      }
      out.push_back(substitute_placeholders(entry, values));
      out.push_back(std::move(value));
      ++i;
      continue;
    }
    out.push_back(substitute_placeholders(entry, values));
  }
  return out;
}

std::vector<std::string> memory_args(const VersionJson& version, const RuleContext& context,
                                     std::uint32_t memory_mb, const std::optional<std::string>& user_jvm_args,
                                     std::uint32_t java_major) {
  std::string xmx = "-Xmx" + std::to_string(memory_mb) + "M";
  std::vector<std::string> list;
  if (user_jvm_args && !core::is_unicode_blank(*user_jvm_args)) {
    list = split_command_words(*user_jvm_args);
    bool has_xmx = false;
    for (const auto& word : list) has_xmx = has_xmx || word.starts_with("-Xmx");
    // A maximum set by the user replaces the launcher's: "-Xmx2G" stays alone, whatever
    // `memory_mb` is.
    if (!has_xmx) list.insert(list.begin(), xmx);
  } else {
    // A missing or zero major version counts as Java 8. The version's default list is used only
    // from the required Java on, as an older one may refuse to start on flags it doesn't know.
    std::uint32_t required = version.java_version && version.java_version->major_version != 0
                                 ? version.java_version->major_version
                                 : 8;
    if (version.arguments && version.arguments->default_user_jvm && java_major >= required) {
      // The list's own maximum is dropped so that `memory_mb` decides.
      for (auto& word : resolve_arguments(*version.arguments->default_user_jvm, context))
        if (!word.starts_with("-Xmx")) list.push_back(std::move(word));
      auto xms = std::find_if(list.begin(), list.end(), [](const std::string& w) { return w.starts_with("-Xms"); });
      // Goes right behind the first -Xms, or to the front without one: "-Xms256M -XX:+UseG1GC"
      // becomes "-Xms256M -Xmx4096M -XX:+UseG1GC".
      list.insert(xms == list.end() ? list.begin() : xms + 1, xmx);
    } else {
      list.push_back(xmx);
    }
  }
  // Has to run last, when both the minimum and the maximum are in the list.
  heap_args(list);
  return list;
}

// `input.version` must not be null, as it's dereferenced at once. Optional parts that are missing
// just add no words.
GameCommand build(const CommandInput& input) {
  const VersionJson& version = *input.version;
  RuleContext context = launch_features(input);
  Placeholders values = placeholder_values(input);

  std::vector<std::string> jvm = version.arguments ? resolve_arguments(version.arguments->jvm, context)
                                                   : resolve_arguments(legacy_jvm_args(), context);
  std::vector<std::string> game = game_list_raw(version, context);

  std::vector<std::string> args = substitute_arguments(jvm, values);
  // The property names for the output streams change with Java 19, so 18 still gets the older set.
  if (input.java_major <= 18) {
    args.insert(args.end(), {"-Dfile.encoding=UTF-8", "-Dsun.stdout.encoding=UTF-8", "-Dsun.stderr.encoding=UTF-8"});
  } else {
    args.insert(args.end(), {"-Dstdout.encoding=UTF-8", "-Dstderr.encoding=UTF-8"});
  }
  args.emplace_back("-Dlog4j2.formatMsgNoLookups=true");
  for (auto& word : memory_args(version, context, input.memory_mb, input.user_jvm_args, input.java_major))
    args.push_back(std::move(word));
  // This argument gets a map of its own, so "${path}" is the only placeholder filled in it.
  if (version.logging && version.logging->client && input.log_config_path)
    args.push_back(substitute_placeholders(version.logging->client->argument,
                                           Placeholders{{"path", core::path_display(*input.log_config_path)}}));
  args.insert(args.end(), input.extra_jvm_args.begin(), input.extra_jvm_args.end());
  args.push_back(version.main_class.value_or(std::string(kDefaultMainClass)));
  for (auto& word : substitute_arguments(game, values)) args.push_back(std::move(word));
  // New-style versions ask for the size through a ruled entry in their game list, so adding it
  // here as well would pass it twice.
  if (!version.arguments && input.resolution) {
    args.insert(args.end(), {"--width", std::to_string(input.resolution->width), "--height",
                             std::to_string(input.resolution->height)});
  }
  // Reached only when the game list has no quick play entries. A server can still be joined
  // through the older flags, which want host and port apart; a world has no such flag and gets a
  // warning instead.
  if (input.quick_play && !supports_quick_play(version)) {
    if (const auto* multi = std::get_if<QuickPlayMultiplayer>(&*input.quick_play)) {
      auto [host, port] = split_server_address(multi->address);
      args.insert(args.end(), {"--server", host, "--port", std::to_string(port)});
    } else {
      core::log::warn(kTarget, "Minecraft {} can't open the world {} directly", version.id,
                      std::get<QuickPlaySingleplayer>(*input.quick_play).world);
    }
  }
  if (input.fullscreen) args.emplace_back("--fullscreen");
  return GameCommand{input.java_path, std::move(args), input.game_dir};
}

// Walks the text once and gathers pieces into `word`, so that touching pieces join: `a"b c"'d'` is
// the one word "ab cd". Outside quotes a backslash is an ordinary character, and so are ";" and
// "|", as no shell will read the result.
std::vector<std::string> split_command_words(std::string_view text, const Variables* variables) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;  // a word has begun (it may still be empty, after "")
  std::size_t i = 0;
  auto finish = [&] {
    // Tests the flag and not the length, so that a pair of empty quotes still gives an empty
    // argument.
    if (in_word) words.push_back(std::move(word));
    word.clear();
    in_word = false;
  };
  while (i < text.size()) {
    char c = text[i];
    if (c == '\'') {
      in_word = true;
      std::size_t close = text.find('\'', i + 1);
      std::size_t end = close == std::string_view::npos ? text.size() : close;
      word.append(text.substr(i + 1, end - i - 1));
      i = close == std::string_view::npos ? text.size() : close + 1;
      continue;
    }
    if (c == '"') {
      in_word = true;
      ++i;
      while (i < text.size() && text[i] != '"') {
        char d = text[i];
        if (d == '\\' && i + 1 < text.size()) {
          char e = text[i + 1];
          // Other escapes keep their backslash, so "\n" in quotes stays two characters. "\$" is an
          // escape only when variables expand, since otherwise "$" has no meaning to suppress.
          if (e == '"' || e == '\\' || (e == '$' && variables)) {
            word.push_back(e);
          } else {
            word.push_back('\\');
            word.push_back(e);
          }
          i += 2;
          continue;
        }
        if (d == '$' && variables) {
          // The value goes straight into the word and isn't scanned again, so spaces or quotes in
          // it neither split the word nor open a quotation.
          i = expand_variable(text, i, *variables, word);
          continue;
        }
        word.push_back(d);
        ++i;
      }
      if (i < text.size()) ++i;  // the closing quote
      continue;
    }
    if (c == '$' && variables) {
      in_word = true;
      i = expand_variable(text, i, *variables, word);
      continue;
    }
    // Decodes whole code points because a separator may take several bytes, as U+00A0 does. Bytes
    // that don't decode are copied into the word as they are.
    core::Utf8Step step = core::utf8_decode_at(text, i);
    if (step.ok && core::security::unicode_space(step.code_point)) {
      finish();
      i += step.length;
      continue;
    }
    in_word = true;
    word.append(text.substr(i, step.length));
    i += step.length;
  }
  finish();
  return words;
}

std::pair<std::string, std::uint16_t> split_server_address(std::string_view address) {
  constexpr std::uint16_t kDefault = 25565;
  std::string_view text = core::security::trim_unicode(address);
  if (!text.empty() && text.front() == '[') {
    std::size_t close = text.find(']');
    if (close != std::string_view::npos) {
      std::string host(text.substr(1, close - 1));
      std::string_view rest = text.substr(close + 1);
      // A port that doesn't parse is ignored here, as the brackets already mark the host:
      // "[::1]:x" gives "::1" and 25565.
      if (rest.size() >= 2 && rest.front() == ':')
        if (auto port = core::parse_decimal<std::uint16_t>(rest.substr(1))) return {std::move(host), *port};
      return {std::move(host), kDefault};
    }
  }
  std::size_t colon = text.rfind(':');
  if (colon != std::string_view::npos) {
    std::string_view host = text.substr(0, colon);
    // More than one ":" without brackets means a bare IPv6 address. "::1" has its last colon at
    // index 1, leaving ":" as the host, so it's kept whole and not cut into a host and port 1.
    if (host.find(':') == std::string_view::npos)
      if (auto port = core::parse_decimal<std::uint16_t>(text.substr(colon + 1))) return {std::string(host), *port};
  }
  // A port that is no number or exceeds 65535 leaves the text uncut, so "myserver:70000" is a host
  // as it stands.
  return {std::string(text), kDefault};
}

}  // namespace varu::game::launch::command
