/*
 * Works out why a game crashed from its fatal error log, crash report, last output lines and exit
 * status, then turns that cause into a short code, a message and a suggested fix. The search runs
 * through a fixed list of rules and stops at the first match, so the order of the rules is part of
 * the result: specific evidence comes before vague evidence, and the exit status comes last.
 * Parsing works on views into the input texts, while the causes it returns own their strings.
 * Code, fix and message are each chosen by the cause's variant alternative, so a new alternative
 * needs an entry in all three.
 */
#include "game/logs/crash_analysis.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <limits>

#include "base/ascii.h"
#include "core/overload.h"
#include "core/security/text_rules.h"
#include "core/util/decimal.h"

namespace varu::game::logs {

namespace {

// Leading tabs, spaces and hyphens removed, then trimmed.
std::string_view strip_list_marker(std::string_view line);

using core::security::trim_unicode;

using core::Overload;

bool holds(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

template <std::size_t N>
bool holds_any(std::string_view text, const std::array<std::string_view, N>& needles) {
  for (auto n : needles)
    if (holds(text, n)) return true;
  return false;
}

// The text after the first `marker`, or nothing when there is none.
std::optional<std::string_view> after(std::string_view text, std::string_view marker) {
  auto at = text.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  return text.substr(at + marker.size());
}

// The text before the first `marker`, all of it when there is none.
std::string_view up_to(std::string_view text, std::string_view marker) { return text.substr(0, text.find(marker)); }

// Drops build metadata: "0.83.0+1.20" becomes "0.83.0".
std::string_view cut_plus(std::string_view text) { return up_to(text, "+"); }

// `chars` is a set, not a suffix: with ".!" the text "2.0!." becomes "2.0".
std::string_view trim_trailing(std::string_view text, std::string_view chars) {
  while (!text.empty() && chars.find(text.back()) != std::string_view::npos) text.remove_suffix(1);
  return text;
}

// Removes repeated prefixes too. The prefix must not be empty, since an empty one would match
// forever.
void remove_leading(std::string_view& text, std::string_view prefix) {
  while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
}

bool has_space(std::string_view text) { return holds(text, " "); }

// The pieces between line feeds, each without one trailing carriage return.
void split_lines(std::string_view text, std::vector<std::string_view>& out) {
  // Gives one more piece than there are line feeds: "a\n" yields "a" and an empty line, and an
  // empty text yields one empty line.
  for (;;) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

// The two texts the rules read: the crash report (when given) and the tail
// joined with line feeds, and their lines in that order.
struct Texts {
  // A view into the caller's string, which must outlive this object. `lines` points into that
  // string and into `tail`, so `tail` must not change once it has been split.
  std::optional<std::string_view> report;
  std::string tail;
  std::vector<std::string_view> lines;
  std::size_t report_lines = 0;

  Texts(const std::optional<std::string>& crash_report, const std::vector<std::string>& tail_lines) {
    if (crash_report) report = *crash_report;
    for (std::size_t i = 0; i < tail_lines.size(); ++i) {
      if (i) tail += '\n';
      tail += tail_lines[i];
    }
    // Splitting starts only after `tail` is complete, because appending could move its buffer and
    // leave the views dangling.
    if (report) split_lines(*report, lines);
    // Lines below this index come from the report, the rest from the tail. It is 0 without a
    // report.
    report_lines = lines.size();
    // Without this check an empty tail would still add one blank line.
    if (!tail_lines.empty()) split_lines(tail, lines);
  }
  bool either_holds(std::string_view needle) const { return (report && holds(*report, needle)) || holds(tail, needle); }
  template <std::size_t N>
  bool either_holds_any(const std::array<std::string_view, N>& needles) const {
    for (auto n : needles)
      if (either_holds(n)) return true;
    return false;
  }
  // Report lines come first in `lines`, so the report wins when both texts hold the needle.
  std::optional<std::string_view> first_line_holding(std::string_view needle) const {
    for (auto line : lines)
      if (holds(line, needle)) return line;
    return std::nullopt;
  }
};

// Matched as case-sensitive substrings of the frame, so file extensions don't matter and
// "libvulkan_" covers each library whose name continues from there.
constexpr std::array<std::string_view, 16> kGpuDriverLibraries = {
    "atio6axx",       "atig6pxx",          "amdxx64",           "nvoglv64",     "nvoglv32",   "nvwgf2um",
    "ig9icd64",       "ig75icd64",         "ig7icd64",          "igxelpicd64",  "libnvidia-glcore",
    "libnvidia-eglcore", "radeonsi_dri",   "iris_dri",          "libvulkan_",   "AppleMetalOpenGLRenderer"};

// The library (or code) named on the line after "Problematic frame:".
std::optional<std::string> problematic_frame(std::string_view log) {
  std::vector<std::string_view> lines;
  split_lines(log, lines);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Only the first heading counts: once it is found, each path below returns, with or without a
    // name.
    if (!holds(lines[i], "Problematic frame:")) continue;
    if (i + 1 == lines.size()) return std::nullopt;
    std::string_view next = lines[i + 1];
    while (next.starts_with('#')) next.remove_prefix(1);
    // Takes what is inside the brackets: "# C  [atio6axx.dll+0x1234]" gives "atio6axx.dll". The
    // offset after '+' is dropped, leaving the library name alone.
    auto bracket = after(trim_unicode(next), "[");
    if (!bracket) return std::nullopt;
    std::string_view frame = trim_unicode(cut_plus(up_to(*bracket, "]")));
    if (frame.empty()) return std::nullopt;
    return std::string(frame);
  }
  return std::nullopt;
}

// A known graphics driver in the frame outranks the memory texts, and those outrank a plain native
// crash. A log with an unknown frame and "Out of Memory Error" is therefore reported as lack of
// memory. Without a frame or a memory text there is no cause, and the caller goes on to the other
// texts.
std::optional<CrashCause> fatal_log_cause(std::string_view log) {
  auto frame = problematic_frame(log);
  if (frame && holds_any(*frame, kGpuDriverLibraries)) return cause::GpuDriverCrashed{};
  if (holds(log, "Out of Memory Error") || holds(log, "Native memory allocation")) return cause::SystemOutOfMemory{};
  if (frame) return cause::NativeCrash{*frame};
  return std::nullopt;
}

// "class file version 65.0" needs Java 21 (class file versions count from
// 45 for Java 1.1, so major 44 + n is Java n).
std::optional<std::uint32_t> needed_java(std::string_view line) {
  auto rest = after(trim_unicode(line), "class file version ");
  if (!rest) return std::nullopt;
  // Stops at the '.' of "65.0", so "65" is parsed and 65 - 44 gives 21.
  std::string_view number = rest->substr(0, rest->find_first_of(",. )"));
  const auto value = core::parse_decimal<std::uint32_t>(number);
  // The subtraction below is unsigned, so a value under 44 would wrap around to a huge Java
  // version.
  if (!value || *value <= 43) return std::nullopt;
  return *value - 44;
}

// Reads both forms of the message: "Unrecognized VM option 'UseFoo'" gives "UseFoo", and
// "Unrecognized option: --foo" gives "--foo". An empty result when nothing readable is left still
// counts as a rejected option for the caller, only without a name.
std::optional<std::string> rejected_option(std::string_view line) {
  line = trim_unicode(line);
  std::optional<std::string_view> option;
  if (auto quoted = after(line, "'")) {
    option = up_to(*quoted, "'");
  } else if (auto rest = after(line, "Unrecognized option:")) {
    option = up_to(*rest, "Unrecognized option:");
  }
  if (!option) return std::nullopt;
  std::string_view trimmed = trim_unicode(*option);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Goes from the most telling evidence to the least: a damaged file, problem lines that parse
// fully, single sentences quoted as they are, general headings, and last mixin failures. Moving a
// general rule up would hide the mod names that a later rule could have given.
std::optional<CrashCause> mod_loader_cause(const Texts& texts) {
  std::vector<std::string_view> lines;
  lines.reserve(texts.lines.size());
  // The trimmed lines are still views into `texts`, so strings are copied only when a cause is
  // built.
  for (auto line : texts.lines) lines.push_back(trim_unicode(line));

  for (auto line : lines) {
    if (auto rest = after(line, "Error analyzing [")) {
      std::string_view path = up_to(*rest, "]");
      // Cuts at the last separator of either kind, so "/game/mods/a.jar" and "C:\mods\a.jar" both
      // give "a.jar".
      auto slash = path.find_last_of("/\\");
      if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
      return cause::DamagedModFile{std::string(path)};
    }
  }

  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto problem = parse_problem_line(lines[i]);
    if (!problem) continue;
    cause::ModProblems found{.first = std::move(*problem)};
    // The first problem is shown in full and later ones are only counted: three parsed lines give
    // `first` and `more` = 2.
    for (std::size_t j = i + 1; j < lines.size(); ++j)
      if (parse_problem_line(lines[j])) ++found.more;
    // Searches from the top again, since a suggestion may stand before the problem line. The
    // assignment inside the condition keeps the first one that parses and leaves the field empty
    // if none does.
    for (auto line : lines)
      if ((found.suggestion = parse_suggestion_line(line))) break;
    return found;
  }

  // Lines are the outer loop, so the earliest matching line wins whatever the order of the
  // needles.
  auto first_holding = [&](std::initializer_list<std::string_view> needles) -> std::optional<std::string> {
    for (auto line : lines)
      for (auto n : needles)
        if (holds(line, n)) return std::string(strip_list_marker(line));
    return std::nullopt;
  };
  // Reached only when no line parsed as a problem, so these causes carry the whole sentence
  // instead of separate names and versions.
  if (auto line = first_holding({"which is missing!", "which is missing."})) return cause::MissingDependency{*line};
  if (auto line = first_holding({"is incompatible with", "conflicts with"})) return cause::IncompatibleMods{*line};
  if (auto line = first_holding({"but only the wrong version is present"})) return cause::WrongDependency{*line};

  // These headings tell that resolution failed but not which mod is at fault, so they come after
  // the rules that can quote a line.
  if (texts.either_holds_any(std::array<std::string_view, 4>{"Incompatible mods found!", "Mod resolution failed",
                                                              "Incompatible mod set",
                                                              "Missing or unsupported mandatory dependencies"}))
    return cause::ModResolution{};

  constexpr std::array<std::string_view, 4> kMixinFailures = {"Mixin apply failed", "MixinApplyError",
                                                              "InvalidMixinException", "Mixin transformation of"};
  for (auto line : lines) {
    if (!holds_any(line, kMixinFailures)) continue;
    cause::ModFailed failed;
    // The mod's name may stand on another line than the failure, so all lines are searched for it.
    // In "from mod abc-lib:x" the name ends at ':' and gives "abc-lib".
    for (auto other : lines) {
      auto rest = after(other, "from mod ");
      if (!rest) continue;
      std::string_view named = up_to(*rest, "from mod ");
      std::size_t n = 0;
      while (n < named.size() && (base::is_ascii_alnum(named[n]) || named[n] == '_' || named[n] == '-')) ++n;
      if (n) failed.mod = std::string(named.substr(0, n));
      // Only the first line with "from mod " is used, even if no name could be read from it; `mod`
      // then stays empty.
      break;
    }
    return failed;
  }
  return std::nullopt;
}

// Rules run from Java's own failures, through mod loading and graphics, to general descriptions.
// An early failure can set off later messages, so a rule placed higher shadows those below it.
std::optional<CrashCause> find_cause(const CrashInputs& in) {
  if (in.fatal_log)
    if (auto found = fatal_log_cause(*in.fatal_log)) return found;

  // Lives until the function returns, because the lines found below are views into it.
  Texts texts(in.crash_report, in.tail);
  if (texts.either_holds("java.lang.OutOfMemoryError")) return cause::OutOfMemory{};
  if (texts.either_holds("Initial heap size set to a larger value than the maximum heap size"))
    return cause::HeapMinAboveMax{};
  if (texts.either_holds_any(std::array<std::string_view, 3>{"Could not reserve enough space for",
                                                              "Invalid maximum heap size", "Too small maximum heap"}))
    return cause::MemoryUnavailable{};

  auto too_old = texts.first_line_holding("UnsupportedClassVersionError");
  if (!too_old) too_old = texts.first_line_holding("compiled by a more recent version of the Java Runtime");
  // The line itself is enough to name the cause. The needed version stays empty when the line has
  // no readable class file version.
  if (too_old) return cause::JavaTooOld{needed_java(*too_old)};

  auto option = texts.first_line_holding("Unrecognized VM option");
  if (!option) option = texts.first_line_holding("Unrecognized option:");
  if (option) return cause::JavaOption{rejected_option(*option)};

  if (auto found = mod_loader_cause(texts)) return found;

  if (texts.either_holds_any(std::array<std::string_view, 8>{
          "WGL: The driver does not appear to support OpenGL", "Pixel format not accelerated", "GLFW error 65542",
          "GLFW error 65543", "OpenGL 3.2 is required", "No OpenGL context", "Couldn't set pixel format",
          "Failed to create window"}))
    return cause::GpuUnsupported{};
  if (texts.either_holds("Could not find or load main class") ||
      texts.either_holds("ClassNotFoundException: net.minecraft.client.main.Main"))
    return cause::FilesMissing{};

  if (texts.report) {
    // Stops at the end of the report's own lines, so a "Description: " printed in the tail is not
    // taken for the report's.
    for (std::size_t i = 0; i < texts.report_lines; ++i) {
      if (!texts.lines[i].starts_with("Description: ")) continue;
      // 13 is the length of "Description: ". The final dot goes because the message adds its own:
      // "Description: Ticking entity." ends as "The game crashed: Ticking entity."
      std::string_view description = trim_trailing(trim_unicode(texts.lines[i].substr(13)), ".");
      if (!description.empty() && description != "Unexpected error")
        return cause::GameCrashed{std::string(description)};
      // Only the first description is considered. If it is empty or "Unexpected error" it explains
      // nothing, and the exit status gets its turn.
      break;
    }
  }

  // Signals 9 and 15 are SIGKILL and SIGTERM; 137 and 143 are the same two as shells report them,
  // 128 + 9 and 128 + 15. Checked last, because a text that names a cause says more than the way
  // the process ended.
  if (in.signal == 9 || in.signal == 15 || in.exit_code == 137 || in.exit_code == 143) return cause::Killed{};
  return std::nullopt;
}

std::string mod_ref_text(const ModRef& mod) { return mod.version ? mod.name + " " + *mod.version : mod.name; }

// Brings its own leading space, so a missing range leaves no gap: "A needs B, which isn't
// installed."
std::string range_part(const std::optional<ModRange>& range) { return range ? " " + mod_range_text(*range) : ""; }

// Builds up to three sentences: the first problem, the count of further ones, and the loader's
// suggestion. Each later part adds its own leading space.
std::string problems_message(const cause::ModProblems& p) {
  std::string out = std::visit(
      Overload{
          [](const ModBreaks& b) { return fmt::format("{} won't run with {}.", mod_ref_text(b.mod), mod_ref_text(b.other)); },
          [](const ModNeeds& n) {
            // `found` separates a wrong version from a missing one: "A 1.2 needs B 3 or newer, not
            // 2.0." against "A 1.2 needs B 3 or newer, which isn't installed."
            return n.found ? fmt::format("{} needs {}{}, not {}.", mod_ref_text(n.mod), n.dependency, range_part(n.range),
                                         *n.found)
                           : fmt::format("{} needs {}{}, which isn't installed.", mod_ref_text(n.mod), n.dependency,
                                         range_part(n.range));
          }},
      p.first);
  if (p.more == 1)
    out += " And 1 more problem.";
  else if (p.more > 1)
    out += fmt::format(" And {} more problems.", p.more);
  if (p.suggestion) {
    out += ' ';
    out += std::visit(
        Overload{[](const InstallMod& s) {
                   return s.range ? fmt::format("Fabric suggests: install {} {}.", s.mod, mod_range_text(*s.range))
                                  : fmt::format("Fabric suggests: install {}.", s.mod);
                 },
                 [](const ReplaceMod& s) {
                   return fmt::format("Fabric suggests: replace {} with {}.", mod_ref_text(s.mod), mod_range_text(s.range));
                 },
                 [](const RemoveMod& s) { return fmt::format("Fabric suggests: remove {}.", s.mod); }},
        *p.suggestion);
  }
  return out;
}

// Handles nested list markers such as "\t - Mod 'A'" by removing tabs, spaces and hyphens in any
// mix. Hyphens after the first other character are kept.
std::string_view strip_list_marker(std::string_view line) {
  while (!line.empty() && (line.front() == '\t' || line.front() == ' ' || line.front() == '-')) line.remove_prefix(1);
  return trim_unicode(line);
}

}  // namespace

// Turns the loader's wording into an operator and a version. An empty result means no limit on the
// version, not a failure: wording that fits no pattern is kept as `Written`.
std::optional<ModRange> parse_mod_range(std::string_view text) {
  std::string_view whole = trim_trailing(trim_unicode(text), ".");
  if (whole.empty() || whole == "any version") return std::nullopt;
  std::string_view v = whole;
  // "a " has to go first, or "a version 3" would still begin with "a " when "version " is looked
  // for.
  remove_leading(v, "a ");
  remove_leading(v, "version ");
  auto one = [](ModRange::Op op, std::string_view version) { return ModRange{.op = op, .version = std::string(version)}; };
  // 9 is the length of " or later". The space check accepts a single version only: "3 or later"
  // gives at least "3", while "1 or 2 or later" falls through and is kept as written.
  if (v.ends_with(" or later") && !has_space(v.substr(0, v.size() - 9))) return one(ModRange::Op::AtLeast, v.substr(0, v.size() - 9));
  if (v.ends_with(" or earlier") && !has_space(v.substr(0, v.size() - 11)))
    return one(ModRange::Op::AtMost, v.substr(0, v.size() - 11));
  if (v.starts_with("after ") && !has_space(v.substr(6))) return one(ModRange::Op::Above, v.substr(6));
  if (v.starts_with("before ") && !has_space(v.substr(7))) return one(ModRange::Op::Below, v.substr(7));
  // A single word left without an operator is an exact version.
  if (!has_space(v)) return one(ModRange::Op::Exactly, v);
  // Uses `whole` rather than `v`, so the shown text keeps the leading words that were stripped for
  // matching.
  return ModRange{.op = ModRange::Op::Written, .any = {std::string(whole)}};
}

// Reads a sentence from left to right, shortening `rest` after each part. "Mod 'A' (a) 1.2+x
// requires version 3 or later of mod 'B', but only the wrong version is present: 2.0!" gives mod A
// 1.2, dependency B, a range of at least 3, and found 2.0. A line that lacks one of the fixed
// parts is not a problem line and gives nothing.
std::optional<ModProblem> parse_problem_line(std::string_view raw) {
  std::string_view line = strip_list_marker(trim_unicode(raw));
  if (!line.starts_with("Mod '")) return std::nullopt;
  std::string_view rest = line.substr(5);
  // Looks for the quote together with " (", so an apostrophe inside a mod's name doesn't end it.
  auto name_end = rest.find("' (");
  if (name_end == std::string_view::npos) return std::nullopt;
  ModRef mod{.name = std::string(rest.substr(0, name_end))};
  rest.remove_prefix(name_end + 3);
  auto id_end = rest.find(") ");
  if (id_end == std::string_view::npos) return std::nullopt;
  rest.remove_prefix(id_end + 2);
  auto version_end = rest.find(' ');
  if (version_end == std::string_view::npos) return std::nullopt;
  mod.version = std::string(cut_plus(rest.substr(0, version_end)));
  const std::string_view r = rest.substr(version_end + 1);

  auto dependency_at = after(r, "of mod '");
  if (!dependency_at) return std::nullopt;
  std::string dependency(up_to(*dependency_at, "'"));
  std::string_view requirement = up_to(r, " of mod '");
  remove_leading(requirement, "requires ");
  std::optional<std::string> found;
  // The closing '.' or '!' is removed before the build metadata. Without "is present: " in the
  // sentence, `found` stays empty, which the message shows as not installed.
  if (auto present = after(r, "is present: "))
    found = std::string(cut_plus(trim_trailing(up_to(*present, "is present: "), ".!")));

  if (r.size() < 8) return std::nullopt;
  if (r.starts_with("requires"))
    return ModNeeds{.mod = std::move(mod), .dependency = std::move(dependency), .range = parse_mod_range(requirement),
                    .found = std::move(found)};
  // Here the version present belongs to the other mod, so it becomes that mod's version. The range
  // isn't passed on, as `ModBreaks` is built from the two mods alone.
  if ((r.size() >= 15 && r.starts_with("is incompatible")) || (r.size() >= 9 && r.starts_with("conflicts")))
    return ModBreaks{.mod = std::move(mod), .other = ModRef{.name = std::move(dependency), .version = std::move(found)}};
  return std::nullopt;
}

// Recognises three kinds of advice by their first words. "Replace mod 'A' (a) 1.2 with version 3
// or later." gives mod A 1.2 and a range of at least 3.
std::optional<ModSuggestion> parse_suggestion_line(std::string_view raw) {
  std::string_view line = strip_list_marker(trim_unicode(raw));
  if (auto rest = after(line, "Replace mod '"); rest && line.starts_with("Replace mod '")) {
    auto name_end = rest->find("' (");
    if (name_end == std::string_view::npos) return std::nullopt;
    ModRef mod{.name = std::string(rest->substr(0, name_end))};
    rest->remove_prefix(name_end + 3);
    auto id_end = rest->find(") ");
    if (id_end == std::string_view::npos) return std::nullopt;
    rest->remove_prefix(id_end + 2);
    // Searched only after the name and id are cut off, so " with " inside a mod's name can't split
    // the sentence.
    auto with = rest->find(" with ");
    if (with == std::string_view::npos) return std::nullopt;
    mod.version = std::string(cut_plus(rest->substr(0, with)));
    auto range = parse_mod_range(rest->substr(with + 6));
    // A replacement must say which version to use, so "any version" makes the whole line count as
    // no suggestion.
    if (!range) return std::nullopt;
    return ReplaceMod{.mod = std::move(mod), .range = std::move(*range)};
  }
  if (line.starts_with("Install ")) {
    std::string_view rest = trim_trailing(line.substr(8), ".");
    // "Install b, version 3 or later." splits at the first comma into "b" and its range. Without a
    // comma the whole rest is the mod and the range stays empty.
    auto comma = rest.find(", ");
    InstallMod install{.mod = std::string(rest.substr(0, comma))};
    if (comma != std::string_view::npos) install.range = parse_mod_range(rest.substr(comma + 2));
    return install;
  }
  // 12 is the length of "Remove mod '"; the name runs to the next quote.
  if (line.starts_with("Remove mod '")) return RemoveMod{std::string(up_to(line.substr(12), "'"))};
  return std::nullopt;
}

CrashAnalysis analyze_crash(const CrashInputs& in) {
  CrashAnalysis out;
  out.cause = find_cause(in);
  if (!out.cause) return out;
  // The visitor needs a lambda for each alternative, so a cause added without a fix doesn't
  // compile. Two lambdas also set `out.subject`, the file or mod that the fix applies to.
  out.fix = std::visit(
      Overload{[](const cause::GpuDriverCrashed&) { return CrashFix::None; },
               [](const cause::SystemOutOfMemory&) { return CrashFix::None; },
               [](const cause::NativeCrash&) { return CrashFix::Java; },
               [](const cause::OutOfMemory&) { return CrashFix::Memory; },
               [](const cause::HeapMinAboveMax&) { return CrashFix::Memory; },
               [](const cause::MemoryUnavailable&) { return CrashFix::Memory; },
               [](const cause::JavaTooOld&) { return CrashFix::Java; },
               [](const cause::JavaOption&) { return CrashFix::Java; },
               [&](const cause::DamagedModFile& c) {
                 out.subject = c.file;
                 return CrashFix::Content;
               },
               [](const cause::ModProblems&) { return CrashFix::Mods; },
               [](const cause::MissingDependency&) { return CrashFix::Mods; },
               [](const cause::IncompatibleMods&) { return CrashFix::Mods; },
               [](const cause::WrongDependency&) { return CrashFix::Mods; },
               [](const cause::ModResolution&) { return CrashFix::Mods; },
               [&](const cause::ModFailed& c) {
                 out.subject = c.mod;
                 // With a known mod the fix can point at that one item; without a name it falls
                 // back to the mods as a whole.
                 return c.mod ? CrashFix::Content : CrashFix::Mods;
               },
               [](const cause::GpuUnsupported&) { return CrashFix::None; },
               [](const cause::FilesMissing&) { return CrashFix::Repair; },
               [](const cause::GameCrashed&) { return CrashFix::None; },
               [](const cause::Killed&) { return CrashFix::Memory; }},
      *out.cause);
  return out;
}

// Indexed by the variant's position, so the codes must stand in the order of the alternatives in
// `CrashCause`. The compiler doesn't check this: reordering the variant gives wrong codes, and a
// code left out leaves an empty text at the end.
std::string_view crash_cause_code(const CrashCause& cause) {
  static constexpr std::array<std::string_view, std::variant_size_v<CrashCause>> kCodes = {
      "gpuDriverCrashed", "systemOutOfMemory", "nativeCrash",     "outOfMemory",      "heapMinAboveMax",
      "memoryUnavailable", "javaTooOld",       "javaOption",      "damagedModFile",   "modProblems",
      "missingDependency", "incompatibleMods", "wrongDependency", "modResolution",    "modFailed",
      "gpuUnsupported",    "filesMissing",     "gameCrashed",     "killed"};
  return kCodes[cause.index()];
}

std::optional<std::string_view> crash_fix_name(CrashFix fix) {
  switch (fix) {
    case CrashFix::Mods: return "mods";
    case CrashFix::Content: return "content";
    case CrashFix::Memory: return "memory";
    case CrashFix::Java: return "java";
    case CrashFix::Repair: return "repair";
    case CrashFix::None: break;
  }
  // `None` has no name, so callers get an empty result instead of a text for "no fix".
  return std::nullopt;
}

// Puts a range into the words used in messages: at least "3" becomes "3 or newer", and below "3"
// becomes "older than 3". An exact version stands alone.
std::string mod_range_text(const ModRange& range) {
  switch (range.op) {
    case ModRange::Op::AtLeast: return range.version + " or newer";
    case ModRange::Op::Above: return "newer than " + range.version;
    case ModRange::Op::AtMost: return range.version + " or older";
    case ModRange::Op::Below: return "older than " + range.version;
    case ModRange::Op::Exactly: return range.version;
    case ModRange::Op::Written: break;
  }
  // A `Written` range has its text in `any`, not in `version`; several entries would read "x or
  // y".
  return fmt::format("{}", fmt::join(range.any, " or "));
}

// All lambdas must return the same type for `std::visit`, which is why those that return a plain
// literal declare `std::string`. Causes with optional details have a second, more general sentence
// for when the detail couldn't be read.
std::string crash_cause_message(const CrashCause& cause) {
  return std::visit(
      Overload{
          [](const cause::GpuDriverCrashed&) -> std::string {
            return "The graphics driver crashed. Update your graphics driver, then try again.";
          },
          [](const cause::SystemOutOfMemory&) -> std::string {
            return "The computer ran out of memory. Close other programs or give the game less memory.";
          },
          [](const cause::NativeCrash& c) { return fmt::format("Java crashed in native code ({}).", c.frame); },
          [](const cause::OutOfMemory&) -> std::string {
            return "The game ran out of memory. Give it more memory in the instance settings.";
          },
          [](const cause::HeapMinAboveMax&) -> std::string {
            return "The minimum memory (-Xms) is above the maximum (-Xmx). Fix the instance's Java arguments.";
          },
          [](const cause::MemoryUnavailable&) -> std::string {
            return "Java couldn't get the memory it was given. Lower the instance's memory.";
          },
          [](const cause::JavaTooOld& c) {
            return c.needed ? fmt::format("This game needs Java {} or newer, but an older Java started it.", *c.needed)
                            : std::string("This game needs a newer Java than the one that started it.");
          },
          [](const cause::JavaOption& c) {
            return c.option ? fmt::format("This Java doesn't accept the option {}. Remove it from the instance's Java "
                                          "arguments.",
                                          *c.option)
                            : std::string("This Java doesn't accept one of the instance's Java arguments.");
          },
          [](const cause::DamagedModFile& c) {
            return fmt::format("The mod file {} is damaged or isn't a mod. Remove it or download it again.", c.file);
          },
          [](const cause::ModProblems& c) { return problems_message(c); },
          [](const cause::MissingDependency& c) { return fmt::format("A mod is missing a dependency: {}", c.line); },
          [](const cause::IncompatibleMods& c) { return fmt::format("Two mods don't work together: {}", c.line); },
          [](const cause::WrongDependency& c) {
            return fmt::format("A mod needs another version of a dependency: {}", c.line);
          },
          [](const cause::ModResolution&) -> std::string {
            return "Some mods are missing a dependency or don't work together.";
          },
          [](const cause::ModFailed& c) {
            return c.mod ? fmt::format("The mod \"{}\" failed to load. It may not support this Minecraft version or "
                                       "another mod.",
                                       *c.mod)
                         : std::string("A mod failed to load. It may not support this Minecraft version or another mod.");
          },
          [](const cause::GpuUnsupported&) -> std::string {
            return "The graphics driver doesn't support what the game needs. Update your graphics driver.";
          },
          [](const cause::FilesMissing&) -> std::string { return "Some game files are missing. Use Repair on this instance."; },
          [](const cause::GameCrashed& c) { return fmt::format("The game crashed: {}.", c.description); },
          [](const cause::Killed&) -> std::string { return "The system stopped the game (it may have run out of memory)."; }},
      cause);
}

}  // namespace varu::game::logs
