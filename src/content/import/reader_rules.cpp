/*
 * Turns what other launchers leave on disk into values an import can use, and decides what it
 * leaves behind. Launcher texts go through small parsers that answer nullopt for input they can't
 * use. JVM argument text is first split into words, then filtered, with memory sizes going out
 * through the caller's optionals; a later pass can strip commands from the finished record. The
 * folder walk asks the same skip rule about each entry, by its path relative to the game folder.
 * The code keeps no state between calls, and file system errors come back as error codes that end
 * or shorten a result.
 */
#include "content/import/reader_rules.h"

#include <algorithm>
#include <array>
#include <limits>
#include <system_error>
#include <utility>

#include "base/ascii.h"
#include "content/content/listing.h"
#include "core/util/blank.h"
#include "core/util/utf8.h"

namespace varu::content {

namespace fs = std::filesystem;

namespace {

// Top-level entries of a game folder an import leaves out; a trailing "*"
// matches every name that begins with the text before it.
constexpr std::string_view kSkippedFirst[] = {
    "logs",
    "crash-reports",
    "debug",
    "downloads",
    "server-resource-packs",
    ".fabric",
    ".mixin.out",
    ".cache",
    "natives",
    "versions",
    "libraries",
    "assets",
    "runtime",
    "bin",
    "resources",
    "webcache*",
    "launcher_*",
    "treatment_tags.json",
    "servers.dat_old",
    "usercache.json",
    "minecraftinstance.json",
    ".curseclient",
    "instance.cfg",
    "mmc-pack.json",
    "patches",
    "jarmods",
    "hs_err_pid*",
    ".varu",
};
// Ties the list to its length, so adding or removing an entry means changing this number too.
// Entries must be lower case, because skip_entry lowers the name before it compares.
static_assert(std::size(kSkippedFirst) == 28);

// Compared as case-sensitive prefixes, so the ending of each entry matters: "-Xbootclasspath" has
// no colon and thereby also covers "-Xbootclasspath/a:x.jar", while "-javaagent:" doesn't match a
// bare "-javaagent".
constexpr std::string_view kRefusedJvmPrefixes[] = {
    "@",
    "-javaagent:",
    "-agentpath:",
    "-agentlib:",
    "-Xrun",
    "-Xbootclasspath",
    "-XX:OnError=",
    "-XX:OnOutOfMemoryError=",
    "-XX:VMOptionsFile=",
    "-XX:Flags=",
    "-Dorg.lwjgl.librarypath=",
};

// The star counts only at the end and may stand for nothing: "webcache*" matches "webcache" and
// "webcache2", whereas "versions" doesn't match "versionsx".
bool matches_pattern(std::string_view name, std::string_view pattern) {
  if (pattern.ends_with('*')) return name.starts_with(pattern.substr(0, pattern.size() - 1));
  return name == pattern;
}

// False for a path's empty last component and for the dot names, which name no entry of their own
// and so can't be judged by name or appended to another folder.
bool plain_name(const fs::path& name) { return !name.empty() && name != "." && name != ".."; }

std::string component_text(const fs::path& component) { return unicode_lower(core::utf8_lossy(component.string())); }

// Shell-like word splitting: quotes group, a backslash takes the next
// character, a started word survives an unclosed quote.
std::vector<std::string> shell_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  bool started = false;
  char quote = 0;
  for (std::size_t i = 0; i < text.size();) {
    const core::Utf8Step step = core::utf8_decode_at(text, i);
    const std::string_view ch = text.substr(i, step.length);
    i += step.length;
    // A multi-byte character becomes '\0' here, so it can match no quote or backslash below and is
    // copied whole through ch.
    const char c = ch.size() == 1 ? ch[0] : '\0';
    // Takes one whole character, not one byte, so an escaped multi-byte character isn't split. At
    // the end of the text there is nothing to take and the backslash just disappears.
    auto take_escaped = [&] {
      if (i >= text.size()) return;
      const std::size_t len = core::utf8_decode_at(text, i).length;
      word.append(text.substr(i, len));
      i += len;
    };
    if (quote == '\'') {
      if (c == '\'') {
        quote = 0;
      } else {
        // Inside single quotes a backslash is ordinary text: 'c\d' keeps it.
        word.append(ch);
      }
    } else if (quote == '"') {
      if (c == '"') {
        quote = 0;
      } else if (c == '\\') {
        take_escaped();
      } else {
        word.append(ch);
      }
    } else if (step.ok && core::unicode_space(step.code_point)) {
      if (started) words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it must be cleared before the next word
      // is built in it.
      word.clear();
      started = false;
    } else if (c == '"' || c == '\'') {
      quote = c;
      // Set by the quote itself, so that "" yields an empty word instead of none. A closing quote
      // doesn't end the word: 'it''s' gives its.
      started = true;
    } else if (c == '\\') {
      take_escaped();
      started = true;
    } else {
      word.append(ch);
      started = true;
    }
  }
  if (started) words.push_back(std::move(word));
  return words;
}

}  // namespace

std::string clean_import_name(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const core::Utf8Step step = core::utf8_decode_at(text, i);
    // Ill-formed bytes are kept as they are; only decoded control characters go. Trimming has to
    // come afterwards, since removing a control can leave white space at the edge.
    if (!step.ok || !core::unicode_control(step.code_point)) out.append(text.substr(i, step.length));
    i += step.length;
  }
  return std::string(core::trim_unicode(out));
}

std::optional<std::uint32_t> count_mod_files(const fs::path& game_dir) {
  std::error_code ec;
  fs::directory_iterator it(game_dir / "mods", ec);
  if (ec) return std::nullopt;
  std::uint32_t count = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // A listing that fails partway ends the loop, and the entries counted so far are returned.
    if (ec) break;
    const std::string name = base::lower_ascii(core::utf8_lossy(it->path().filename().string()));
    if ((name.ends_with(".jar") || name.ends_with(".jar.disabled")) &&
        count < std::numeric_limits<std::uint32_t>::max())
      ++count;
  }
  return count;
}

std::optional<ImportedLoader> loader_spec(std::string_view name, std::optional<std::string_view> version) {
  const std::optional<game::Loader> loader = game::loader_from_name_loose(name);
  // Vanilla is refused like an unknown name, so a result always names a mod loader.
  if (!loader || *loader == game::Loader::Vanilla) return std::nullopt;
  ImportedLoader out{.loader = *loader, .version = std::nullopt};
  if (version && !core::is_unicode_blank(*version)) out.version = std::string(*version);
  return out;
}

std::optional<ImportedLoader> loader_from_dashed_text(std::string_view text, std::string_view game_version) {
  // Only the first dash separates the name, which leaves later ones to the version:
  // "neoforge-20.4.80-beta" gives "20.4.80-beta".
  const std::size_t dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view name = text.substr(0, dash);
  std::string_view version = text.substr(dash + 1);
  // The dash is part of what is removed. For game version 1.20.1, "1.20.1-47.2.0" becomes
  // "47.2.0", but a version that is just "1.20.1" matches neither form and stays.
  const std::string prefix = std::string(game_version) + "-";
  if (version.starts_with(prefix)) version.remove_prefix(prefix.size());
  const std::string suffix = "-" + std::string(game_version);
  if (version.ends_with(suffix)) version.remove_suffix(suffix.size());
  return loader_spec(name, version);
}

std::vector<std::string> split_jvm_args(std::string_view text, std::optional<std::uint32_t>& min_mb,
                                        std::optional<std::uint32_t>& max_mb, std::vector<std::string>& notices) {
  std::vector<std::string> words = shell_words(text);
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::string& w = words[i];
    if (w.starts_with("-Xmx") || w.starts_with("-Xms")) {
      // An unreadable size changes nothing, so an earlier one stands: "-Xmx3G -Xmxbad" leaves
      // 3072. The fourth character, x or s, picks the limit.
      if (const auto mb = parse_memory_mb(std::string_view(w).substr(4))) (w[3] == 'x' ? max_mb : min_mb) = *mb;
    } else if (w.starts_with("-Djava.library.path=")) {
      // dropped: the launcher sets its own native folder
    } else if (w == "-cp" || w == "-classpath") {
      // Steps over the class path value as well; when the option is the last word, the loop simply
      // ends.
      ++i;
    } else {
      if (w.starts_with("-javaagent:")) {
        std::string_view agent = std::string_view(w).substr(std::string_view("-javaagent:").size());
        // Agent options follow the first equals sign, so "a.jar=x=y" is looked up as "a.jar".
        // Without one, find gives npos and the whole text is the path.
        agent = agent.substr(0, agent.find('='));
        std::error_code ec;
        if (!fs::exists(fs::path(agent), ec)) notices.emplace_back(kNoticeJavaAgentMissing);
      }
      // The word may be moved only now, because agent is a view into it.
      kept.push_back(std::move(w));
    }
  }
  return kept;
}

void strip_commands(ImportedInstance& record) {
  const std::size_t removed = std::erase_if(record.jvm_args, [](const std::string& a) { return !jvm_arg_allowed(a); });
  // Each -javaagent: argument has just been refused, so a notice about a missing agent file would
  // refer to nothing. It goes even if nothing else is removed.
  std::erase(record.notices, kNoticeJavaAgentMissing);
  if (record.hooks || !record.env.empty() || removed > 0) {
    record.hooks.reset();
    record.env.clear();
    record.notices.emplace_back(kNoticeCommandsNotImported);
  }
}

std::optional<ModrinthLink> modrinth_link_of(const ImportedInstance& record) {
  // The pack type is compared exactly, so "Modrinth" gives no link. Both optionals are tested here
  // before they are read below.
  if (!record.managed_pack || record.managed_pack->pack_type != "modrinth" || !record.managed_pack->pack_version_id)
    return std::nullopt;
  const std::string_view project = core::trim_unicode(record.managed_pack->pack_id);
  const std::string_view version = core::trim_unicode(*record.managed_pack->pack_version_id);
  if (project.empty() || version.empty()) return std::nullopt;
  return ModrinthLink{std::string(project), std::string(version)};
}

std::optional<std::string> skip_reason(const ImportedInstance& record) {
  std::string reason;
  // There is no default case: a status without one here would leave the reason empty after the
  // name.
  switch (record.status) {
    case ImportStatus::Ready:
    case ImportStatus::AlreadyImported: return std::nullopt;
    case ImportStatus::Incomplete: reason = "still installing"; break;
    case ImportStatus::Unsupported: {
      std::string joined;
      for (const std::string& n : record.notices) {
        if (!joined.empty()) joined += ", ";
        joined += n;
      }
      reason = "unsupported (" + joined + ")";
      break;
    }
    case ImportStatus::Unreadable: reason = "unreadable (" + record.error.value_or("unknown error") + ")"; break;
  }
  return record.name + ": " + reason;
}

bool skip_entry(const fs::path& relative, bool include_saves, bool include_screenshots) {
  std::vector<fs::path> parts;
  // Dropping empty components makes "saves/" count as one part, like "saves". No parts at all
  // means the game folder itself, which is kept.
  for (const fs::path& p : relative.relative_path())
    if (!p.empty()) parts.push_back(p);
  if (parts.empty()) return false;
  const std::string first = component_text(parts.front());
  if (std::ranges::any_of(kSkippedFirst, [&](std::string_view p) { return matches_pattern(first, p); })) return true;
  // Log files go by ending only at the top level; "config/latest.log" is kept.
  if (parts.size() == 1 && first.ends_with(".log")) return true;
  if (first == "saves" && !include_saves) return true;
  if (first == "screenshots" && !include_screenshots) return true;
  // These rules look at the last name at any depth and run even when saves are included, so
  // "saves/w/session.lock" is still skipped.
  if (plain_name(parts.back())) {
    const std::string last = component_text(parts.back());
    if (last == "accounts.json" || last == "session.lock" || last == ".index") return true;
    if (last.starts_with("launcher_accounts") || last.starts_with("launcher_msa_credentials")) return true;
    // ".part" has five characters, so every name ending in it is long enough.
    if (last.ends_with(".part")) return true;
  }
  return false;
}

std::optional<std::uint64_t> folder_size_until(const fs::path& game_dir, bool include_saves, bool include_screenshots,
                                               std::chrono::steady_clock::time_point deadline) {
  std::error_code ec;
  [[maybe_unused]] const fs::file_status own = fs::status(game_dir, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return 0;
    return std::nullopt;
  }
  std::uint64_t total = 0;
  // Holds folders still to be listed, relative to game_dir, because skip_entry judges top-level
  // names by the first part. The empty path stands for game_dir itself.
  std::vector<fs::path> stack{fs::path()};
  while (!stack.empty()) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    const fs::path rel = std::move(stack.back());
    stack.pop_back();
    fs::directory_iterator it(rel.empty() ? game_dir : game_dir / rel, ec);
    // A folder that can't be listed adds nothing and doesn't fail the whole sum.
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::path entry_rel = rel / it->path().filename();
      // A skipped folder is never pushed, so its whole subtree stays out without being listed.
      if (skip_entry(entry_rel, include_saves, include_screenshots)) continue;
      std::error_code type_ec;
      // Looks at the link itself: a link is neither a regular file nor a directory here, so it
      // isn't counted and can't lead the walk into a loop.
      const fs::file_status st = it->symlink_status(type_ec);
      if (type_ec) continue;
      if (fs::is_regular_file(st)) {
        std::error_code size_ec;
        const std::uintmax_t size = it->file_size(size_ec);
        if (!size_ec) total += size;
      } else if (fs::is_directory(st)) {
        stack.push_back(entry_rel);
      }
    }
  }
  return total;
}

fs::path resolve_existing_path(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (!ec) return canonical;
  const fs::path name = path.filename();
  // Climbs one name at a time until a folder resolves, then puts the names back on the way out.
  // The last test stops at a root, which is its own parent; a final "..", which can't be put back
  // as a name, stops it as well.
  if (path.has_parent_path() && plain_name(name) && path.parent_path() != path)
    return resolve_existing_path(path.parent_path()) / name;
  return path;
}

std::optional<std::uint32_t> parse_memory_mb(std::string_view text) {
  const std::string_view t = core::trim_unicode(text);
  std::size_t digits = 0;
  std::uint64_t number = 0;
  while (digits < t.size() && base::is_ascii_digit(t[digits])) {
    const std::uint64_t d = static_cast<std::uint64_t>(t[digits] - '0');
    // Tests before multiplying whether number * 10 + d still fits in 64 bits, since unsigned
    // overflow would wrap to a small, plausible size.
    if (number > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    number = number * 10 + d;
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  const std::string_view rest = t.substr(digits);
  unsigned shift = 0;
  if (rest.size() == 1) {
    switch (base::to_ascii_lower(rest[0])) {
      case 'k': shift = 10; break;
      case 'm': shift = 20; break;
      case 'g': shift = 30; break;
      case 't': shift = 40; break;
      default: return std::nullopt;
    }
  } else if (!rest.empty()) {
    return std::nullopt;
  }
  // Bits shifted out would be lost silently, so a number too large for its suffix is refused
  // first.
  if (shift > 0 && number > (std::numeric_limits<std::uint64_t>::max() >> shift)) return std::nullopt;
  const std::uint64_t bytes = number << shift;
  // The upper bound keeps the result below 2^32 MiB, so the cast loses nothing. Part of a MiB is
  // dropped: "1536k" is 1572864 bytes and gives 1.
  if (bytes < (std::uint64_t{1} << 20) || bytes >= (std::uint64_t{1} << 52)) return std::nullopt;
  return static_cast<std::uint32_t>(bytes >> 20);
}

bool jvm_arg_allowed(std::string_view argument) {
  return std::ranges::none_of(kRefusedJvmPrefixes, [&](std::string_view p) { return argument.starts_with(p); });
}

}  // namespace varu::content
