/*
 * Finds a Java executable for a dev server and learns its version by running it with `-version`. A
 * named path is probed and then checked against the needed major, while the search walks the
 * candidates in order, returns the first one new enough and collects a note for each one it passes
 * over. Probing looks in a process-wide list first, then runs the child, parses its standard error
 * and stores the result. Errors carry a short message for the user, and the path with the finding
 * in the detail.
 */
#include "dev/machine/java.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <re2/re2.h>

#include <chrono>
#include <cstdlib>

#include "base/guarded.h"
#include "core/command_error.h"
#include "core/util/decimal.h"
#include "core/util/split.h"
#include "core/util/utf8.h"
#include "game/java/child_process.h"

namespace varu::dev {

namespace fs = std::filesystem;
using core::CoreError;

namespace {

// A `-version` that never ends would hold up the server start that asked.
constexpr std::chrono::seconds kProbeLimit{15};

// The Java programs probed so far.
using ProbeCache = base::Guarded<std::vector<FoundJava>>;

ProbeCache& probe_cache() {
  static ProbeCache cache;
  return cache;
}

// Returns a copy, so the caller holds no reference into the guarded list once `with` is left. A
// path matches by its components, without a look at the disk, so a symlink and its target are
// separate entries.
std::optional<FoundJava> cached(const fs::path& path) {
  return probe_cache().with([&](const std::vector<FoundJava>& entries) -> std::optional<FoundJava> {
    for (const FoundJava& f : entries)
      if (f.path == path) return f;
    return std::nullopt;
  });
}

std::optional<std::uint32_t> u32(std::string_view s) {
  if (s.starts_with('+')) return std::nullopt;
  return core::parse_decimal<std::uint32_t>(s);
}

CoreError java_error(std::string code, std::string message, std::string detail) {
  return CoreError::area(std::move(code), std::move(message), {}, std::move(detail));
}

}  // namespace

std::optional<std::pair<std::string, std::uint32_t>> parse_java_version(std::string_view text) {
  static const re2::RE2 re(R"re(version "([^"]+)")re");
  std::string version;
  if (!re2::RE2::PartialMatch(text, re, &version)) return std::nullopt;
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // The index runs one past the last character so that the end closes the last piece like a
  // separator does. "1.8.0_292" gives 1, 8, 0 and 292; "24-ea" gives 24 and ea.
  for (std::size_t i = 0; i <= version.size(); ++i) {
    if (i < version.size() && version[i] != '.' && version[i] != '_' && version[i] != '-' && version[i] != '+') continue;
    pieces.push_back(std::string_view(version).substr(start, i - start));
    start = i + 1;
  }
  // There is at least one piece here, since the pattern wants one character or more between the
  // quotes. The piece itself can be empty, as for ".17", and then no number comes of it.
  auto first = u32(pieces[0]);
  if (!first) return std::nullopt;
  // A leading 1 is the old numbering, where the major comes second: "1.8.0_292" is 8, while "17"
  // stands for itself. A bare "1" names no major and is refused below.
  if (*first != 1) return std::make_pair(version, *first);
  if (pieces.size() < 2) return std::nullopt;
  auto second = u32(pieces[1]);
  if (!second) return std::nullopt;
  return std::make_pair(version, *second);
}

std::vector<fs::path> java_candidates() {
  std::vector<fs::path> out;
  if (const char* home = std::getenv("JAVA_HOME"); home && *home) out.push_back(fs::path(home) / "bin" / "java");
  if (const char* path = std::getenv("PATH")) {
    for (std::string_view dir : core::split(path, ':')) {
      // An empty entry in PATH means the current directory by POSIX custom, hence the bare
      // relative name.
      fs::path java = dir.empty() ? fs::path("java") : fs::path(dir) / "java";
      std::error_code ec;
      // The error code overload keeps an absent or unreadable folder from throwing; it just
      // doesn't match, and the next folder is tried.
      if (fs::is_regular_file(java, ec)) {
        out.push_back(std::move(java));
        break;
      }
    }
  }
  return out;
}

core::Result<FoundJava> probe_java_version(const fs::path& path) {
  if (auto hit = cached(path)) return *hit;
  game::java::ChildSpec spec{.program = path, .args = {"-version"}, .limit = kProbeLimit};
  auto outcome = game::java::run_child(spec);
  if (!outcome)
    return core::fail(java_error("java_missing", "Java wasn't found.",
                                 fmt::format("{}: {}", path.string(), outcome.error().message())));
  if (outcome->end == game::java::ChildOutcome::End::TimedOut)
    return core::fail(java_error("java_invalid", "This Java couldn't be used.",
                                 fmt::format("{}: no answer in {} s", path.string(), kProbeLimit.count())));
  const std::string err = core::utf8_lossy(outcome->err);
  auto version = parse_java_version(err);
  // The way the child ended counts only when it timed out. Otherwise the printed text decides, and
  // it goes whole into the detail when no version is read from it.
  if (!version)
    return core::fail(java_error("java_invalid", "This Java couldn't be used.", fmt::format("{}: {}", path.string(), err)));
  FoundJava found{path, std::move(version->first), version->second};
  // Only a parsed version gets this far, so a failed probe runs the executable again next time,
  // and a Java repaired meanwhile is noticed.
  probe_cache().with([&](std::vector<FoundJava>& entries) { entries.push_back(found); });
  return found;
}

core::Result<FoundJava> require_java_major(const FoundJava& found, std::uint32_t needed) {
  if (found.major >= needed) return found;
  return core::fail(java_error("java_too_old", fmt::format("This server needs Java {} or newer.", needed),
                               fmt::format("{} is Java {}", found.path.string(), found.major)));
}

core::Result<FoundJava> find_java(const std::optional<fs::path>& explicit_path, std::uint32_t needed) {
  if (explicit_path) {
    auto found = VARU_TRY(probe_java_version(*explicit_path));
    return require_java_major(found, needed);
  }
  const std::vector<fs::path> candidates = java_candidates();
  std::vector<std::string> notes;
  for (const fs::path& candidate : candidates) {
    auto found = probe_java_version(candidate);
    if (found && found->major >= needed) return std::move(*found);
    // A candidate that is too old or fails doesn't end the search. Its note is kept in case no
    // later one is new enough.
    if (found) notes.push_back(fmt::format("{} is Java {}", candidate.string(), found->major));
    else notes.push_back(core::error_detail(found.error()).value_or(""));
  }
  std::string detail = candidates.empty() ? "no JAVA_HOME and no java on PATH" : fmt::format("{}", fmt::join(notes, "; "));
  return core::fail(java_error("java_missing", fmt::format("Java {} or newer wasn't found.", needed), std::move(detail)));
}

}  // namespace varu::dev
