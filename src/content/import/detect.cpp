/*
 * Turns the well-known launcher folders, or one folder the user picked, into ImportSource values
 * and the JSON the front end receives. Full detection builds the candidate list from the base
 * folders, reads it with one worker per launcher family, drops sources that resolve to the same
 * folder, marks earlier imports and then measures sizes. A picked folder goes through an ordered
 * set of file tests instead, and then through the same marking and measuring. Marking works on
 * sources that are already collected, and measuring comes last because it covers only the records
 * that will be shown. Worker threads return their results by value, and the calling thread merges
 * them.
 */
#include "content/import/detect.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <map>
#include <set>
#include <system_error>
#include <utility>

#include "content/import/curseforge.h"
#include "content/import/file_text.h"
#include "content/import/game_folder.h"
#include "content/import/mmc.h"
#include "content/import/modrinth_app.h"
#include "content/import/official.h"
#include "content/import/reader_rules.h"
#include "content/util/parallel_map.h"
#include "core/log.h"
#include "core/util/fs.h"
#include "core/util/home_folder.h"
#include "core/util/time.h"
#include "core/util/utf8.h"

namespace varu::content {

namespace {

// True for the records the front end is shown (ready or already imported).
bool is_shown(const ImportedInstance& record);

}  // namespace

namespace fs = std::filesystem;

namespace {

using internal::is_dir;
using internal::is_file;

constexpr std::string_view kTarget = "varu_content::import";
constexpr std::string_view kUnknownDetail =
    "Looked for instance.cfg or prismlauncher.cfg (Prism Launcher, MultiMC, PolyMC), app.db (Modrinth App), "
    "minecraftinstance.json or Instances (CurseForge), launcher_profiles.json (Minecraft Launcher), saves, mods, "
    "resourcepacks or options.txt (a game folder).";
// Caps the reasons written out in one log line; the rest are given as a number.
constexpr std::size_t kShownReasons = 10;
// The first Unix second of the year 10000. RFC 3339 years have four digits, so times from here on
// get no date in the view.
constexpr std::int64_t kYear10000 = 253'402'300'800;

// An empty variable counts as unset, so XDG_DATA_HOME="" leads to the default folder rather than
// to an empty path. The pointer belongs to the environment, so callers turn it into a path at once
// instead of keeping it.
const char* env_value(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : nullptr;
}

fs::path account_home() { return core::home_folder(); }

// XDG_DOCUMENTS_DIR="$HOME/Documents" in the user's user-dirs.dirs.
std::optional<fs::path> documents_entry(const fs::path& home) {
  // The folder from XDG_CONFIG_HOME wins; without it the file is looked for in .config under the
  // home folder.
  const char* config = env_value("XDG_CONFIG_HOME");
  const fs::path file = (config != nullptr ? fs::path(config) : home / ".config") / "user-dirs.dirs";
  auto text = internal::read_file_text(file);
  if (!text) return std::nullopt;
  std::string_view rest = *text;
  // Takes one line per turn. On a last line without a newline, end is npos, so the whole remainder
  // is the line and rest becomes empty, which ends the loop.
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = core::trim_unicode(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=";
    if (!line.starts_with(kKey)) continue;
    line.remove_prefix(kKey.size());
    // The length test comes first so that a lone quote isn't taken as both the opening and the
    // closing one. An unquoted value is passed over and the search goes on.
    if (line.size() < 2 || line.front() != '"' || line.back() != '"') continue;
    line = line.substr(1, line.size() - 2);
    // For "$HOME/Documents" the part after the variable is "/Documents". Joining an absolute path
    // would replace home altogether, so relative_path() drops the leading slash first and the
    // result is home/Documents.
    if (line.starts_with("$HOME")) return home / fs::path(std::string(line.substr(5))).relative_path();
    if (line.starts_with("/")) return fs::path(std::string(line));
  }
  return std::nullopt;
}

// A path that can't be resolved, for example because it doesn't exist, stands for itself, so
// callers always have a key to compare.
fs::path canonical_or_self(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  return ec ? p : c;
}

std::vector<std::string> skip_reasons_of(const ImportSource& source) {
  std::vector<std::string> out;
  for (const ImportedInstance& r : source.instances)
    if (!is_shown(r))
      if (auto reason = skip_reason(r)) out.push_back(std::move(*reason));
  return out;
}

std::size_t shown_count(const ImportSource& source) {
  return static_cast<std::size_t>(std::ranges::count_if(source.instances, is_shown));
}

// The group picks the reader, not the candidate's kind. Only the MultiMC family passes the kind
// on, since that one group covers several launchers.
std::optional<ImportSource> read_candidate(CandidateGroup group, const CandidateFolder& c,
                                           const ImportContext& context) {
  switch (group) {
    case CandidateGroup::Official: return read_official_launcher(c.folder, c.name, context);
    case CandidateGroup::Mmc: return read_mmc_root(c.folder, c.kind, c.name);
    case CandidateGroup::ModrinthApp: return read_modrinth_app(c.folder, c.name);
    case CandidateGroup::CurseForge: return read_curseforge_root(c.folder, c.name);
  }
  return std::nullopt;
}

// Whatever a worker threw, callers get this one fixed error.
core::CoreError worker_failed() { return core::CoreError::io_other("blocking task", "a scoped thread panicked"); }

// The source with only the records of `folder`; none when nothing is left.
std::optional<ImportSource> narrow_source_to(std::optional<ImportSource> source, const fs::path& folder) {
  if (!source) return std::nullopt;
  // Records are matched by folder_key, so the picked folder is resolved before the comparison.
  // Only the instance list shrinks: the source keeps the path and name of its launcher root.
  const fs::path key = resolve_existing_path(folder);
  std::erase_if(source->instances, [&](const ImportedInstance& r) { return fs::path(r.folder_key) != key; });
  if (source->instances.empty()) return std::nullopt;
  return source;
}

// True when there is a real folder two levels up. "/a/b" passes, with "/" as its grandparent. "/a"
// fails because the parent of "/" is "/" again, and the relative "a/b" fails because "a" has no
// parent path.
bool has_grandparent(const fs::path& dir) {
  const fs::path parent = dir.parent_path();
  return dir.has_parent_path() && parent != dir && parent.has_parent_path() && parent.parent_path() != parent;
}

}  // namespace

BaseFolders base_folders() {
  BaseFolders b;
  // Set first, because the fallbacks for data and documents are built on it.
  b.home = account_home();
  const char* data = env_value("XDG_DATA_HOME");
  b.data = data != nullptr ? fs::path(data) : b.home / ".local/share";
  b.documents = documents_entry(b.home).value_or(b.home / "Documents");
  return b;
}

namespace {

// What a folder of each family must hold, as the log names it.
std::string_view looked_for_text(CandidateGroup group) {
  // These texts are what probe_state_text puts after "no ", so they are written to complete that
  // phrase.
  switch (group) {
    case CandidateGroup::Official: return "launcher_profiles.json, saves/, mods/, resourcepacks/ or options.txt";
    case CandidateGroup::Mmc: return "prismlauncher.cfg, polymc.cfg or multimc.cfg";
    case CandidateGroup::ModrinthApp: return "app.db or profiles/*/profile.json";
    case CandidateGroup::CurseForge: return "Instances/";
  }
  return {};
}

}  // namespace

CandidateFolders candidate_folders(const BaseFolders& b) {
  const fs::path flatpak = b.home / ".var/app";
  using K = ImportKind;
  // The index is the numeric value of CandidateGroup, which detect_sources uses to look up a
  // family's list. Reordering the enum or these blocks alone would send folders to the wrong
  // reader. Order inside a block matters too: when two candidates resolve to the same folder, the
  // earlier one is kept.
  CandidateFolders out;
  out[0] = {{b.home / ".minecraft", "Minecraft Launcher", K::Official},
            {flatpak / "com.mojang.Minecraft" / ".minecraft", "Minecraft Launcher (Flatpak)", K::Official}};
  out[1] = {{b.data / "PrismLauncher", "Prism Launcher", K::Prism},
            {b.data / "PolyMC", "PolyMC", K::PolyMc},
            {b.data / "multimc", "MultiMC", K::MultiMc},
            {flatpak / "org.prismlauncher.PrismLauncher" / "data/PrismLauncher", "Prism Launcher (Flatpak)", K::Prism},
            {flatpak / "org.polymc.PolyMC" / "data/PolyMC", "PolyMC (Flatpak)", K::PolyMc}};
  out[2] = {{b.data / "ModrinthApp", "Modrinth App", K::ModrinthApp},
            {b.data / "com.modrinth.theseus", "Modrinth App", K::ModrinthApp},
            {flatpak / "com.modrinth.ModrinthApp" / "data/ModrinthApp", "Modrinth App (Flatpak)", K::ModrinthApp}};
  out[3] = {{b.documents / "curseforge/minecraft", "CurseForge", K::CurseForge},
            {b.home / "curseforge/minecraft", "CurseForge", K::CurseForge}};
  return out;
}

bool is_known_launcher_folder(const fs::path& folder, const BaseFolders& base) {
  // Both sides are resolved, so a link to a launcher folder matches it as well. The trailing
  // separator goes first, since "x/" and "x" are different paths to std::filesystem.
  const fs::path key = resolve_existing_path(internal::without_trailing_separator(folder));
  for (const auto& group : candidate_folders(base))
    for (const CandidateFolder& c : group)
      if (resolve_existing_path(c.folder) == key) return true;
  return false;
}

namespace {

bool is_shown(const ImportedInstance& r) {
  return r.status == ImportStatus::Ready || r.status == ImportStatus::AlreadyImported;
}

// Describes one read as a log line. A source, when there is one, settles the state; otherwise the
// folder itself is examined to tell why nothing came back.
ProbeLine probe_line_for(std::string_view name, const fs::path& folder, std::string_view looked_for,
                         std::optional<ImportSource> source) {
  ProbeLine line{.name = std::string(name), .path = core::utf8_lossy(folder.string())};
  if (source) {
    line.state = ProbeLine::State::Found;
    line.skip_reasons = skip_reasons_of(*source);
    line.records = source->instances.size();
    line.shown = shown_count(*source);
    // Moved last, as the reasons and counts above are taken from it.
    line.source = std::move(source);
    return line;
  }
  std::error_code ec;
  const fs::file_status st = fs::status(folder, ec);
  if (ec || !fs::exists(st)) {
    // A path that isn't there can show up as a not-found status or as an error code, and both mean
    // Missing. So does a path that runs through a plain file, such as file.txt/sub. Other errors,
    // such as denied permission, give Unreadable with the system's message.
    if (!ec || ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) {
      line.state = ProbeLine::State::Missing;
    } else {
      line.state = ProbeLine::State::Unreadable;
      line.text = ec.message();
    }
    return line;
  }
  if (!fs::is_directory(st)) {
    line.state = ProbeLine::State::NotAFolder;
    return line;
  }
  // Opened only to learn whether the folder can be listed. Without this, a folder that can't be
  // read would be logged as holding nothing of interest.
  fs::directory_iterator it(folder, ec);
  if (ec) {
    line.state = ProbeLine::State::Unreadable;
    line.text = ec.message();
    return line;
  }
  line.state = ProbeLine::State::Nothing;
  line.text = std::string(looked_for);
  return line;
}

}  // namespace

std::string probe_state_text(const ProbeLine& line) {
  switch (line.state) {
    case ProbeLine::State::Missing: return "missing";
    case ProbeLine::State::NotAFolder: return "a file, not a folder";
    case ProbeLine::State::Nothing: return "no " + line.text;
    case ProbeLine::State::Unreadable: return "unreadable (" + line.text + ")";
    case ProbeLine::State::Found: break;
  }
  std::string out = "found " + std::to_string(line.records) + (line.records == 1 ? " instance" : " instances");
  // The shown count and the reasons appear only when something was left out. With 12 records, none
  // shown and 12 reasons, the text is "found 12 instances, 0 shown", then ten reasons, then "2
  // more".
  if (line.shown >= line.records) return out;
  out += ", " + std::to_string(line.shown) + " shown";
  for (std::size_t i = 0; i < line.skip_reasons.size() && i < kShownReasons; ++i) out += "; " + line.skip_reasons[i];
  if (line.skip_reasons.size() > kShownReasons)
    out += "; " + std::to_string(line.skip_reasons.size() - kShownReasons) + " more";
  return out;
}

void mark_already_imported(std::vector<ImportSource>& sources, const std::vector<ExistingImport>& imported) {
  // Only a Ready record changes, so one with another status keeps it. The imported_as test makes
  // the first matching import win.
  const auto mark = [](ImportedInstance& r, const std::string& instance) {
    if (r.status != ImportStatus::Ready || r.imported_as) return;
    r.status = ImportStatus::AlreadyImported;
    r.imported_as = instance;
  };
  std::vector<const ExistingImport*> moved;
  for (const ExistingImport& e : imported) {
    bool matched = false;
    for (ImportSource& s : sources)
      for (ImportedInstance& r : s.instances)
        if (fs::path(r.folder_key) == e.folder) {
          // Set even when mark changes nothing. The import's folder was found, so it must not
          // reach the search by source id below.
          matched = true;
          mark(r, e.instance);
        }
    if (matched || e.kind == ImportKind::Folder) continue;
    // An import whose folder still exists has not moved; it is just not among these sources, and
    // matching it by id could mark a different instance. symlink_status doesn't follow a final
    // link, so a dangling link still counts as present.
    std::error_code ec;
    (void)fs::symlink_status(e.folder, ec);
    if (ec) moved.push_back(&e);
  }
  if (moved.empty()) return;
  // Counted over all sources and every status before any fallback marking. If two records share a
  // kind and source id, the count is 2 and neither is marked, since nothing tells which of them
  // was imported.
  std::map<std::pair<ImportKind, std::string>, std::size_t> pairs;
  for (const ImportSource& s : sources)
    for (const ImportedInstance& r : s.instances) ++pairs[{r.kind, r.source_id}];
  for (const ExistingImport* e : moved) {
    const auto it = pairs.find({e->kind, e->source_id});
    if (it == pairs.end() || it->second != 1) continue;
    for (ImportSource& s : sources)
      for (ImportedInstance& r : s.instances)
        if (r.kind == e->kind && r.source_id == e->source_id && !r.imported_as) {
          mark(r, e->instance);
          // Leaves both record loops at once and goes on with the next moved import.
          goto next;
        }
  next:;
  }
}

namespace {

// Reads every candidate (one blocking-pool worker per family, all ended
// before it returns), keeps the first source of each canonical folder, marks
// earlier imports and logs each candidate and a summary. Fails only when a
// worker threw ("a scoped thread panicked").
core::Result<std::vector<ImportSource>> detect_sources(const CandidateFolders& candidates,
                                                       const ImportContext& context) {
  const auto started = std::chrono::steady_clock::now();
  const std::array<CandidateGroup, kCandidateGroups> groups = {CandidateGroup::Official, CandidateGroup::Mmc,
                                                               CandidateGroup::ModrinthApp, CandidateGroup::CurseForge};
  std::vector<std::vector<ProbeLine>> per_group;
  try {
    per_group = parallel_map(
        std::span<const CandidateGroup>(groups),
        [&](CandidateGroup g) {
          // Each worker fills its own list and only reads the shared candidates and context, so no
          // lock is needed.
          std::vector<ProbeLine> lines;
          const auto& list = candidates[static_cast<std::size_t>(g)];
          lines.reserve(list.size());
          for (const CandidateFolder& c : list)
            lines.push_back(probe_line_for(c.name, c.folder, looked_for_text(g), read_candidate(g, c, context)));
          return lines;
        },
        kCandidateGroups);
  } catch (...) {
    // Exceptions end here and become an error value, so callers deal with a Result only.
    return std::unexpected(worker_failed());
  }

  std::vector<ImportSource> kept;
  std::set<fs::path> seen;
  std::size_t line_count = 0;
  for (std::vector<ProbeLine>& lines : per_group)
    for (ProbeLine& line : lines) {
      ++line_count;
      // insert() reports true only for a folder not seen yet, so of two candidates linked to one
      // place the first is kept. The duplicate still gets its log line and counts as a checked
      // folder, but not as a launcher.
      if (line.source && seen.insert(canonical_or_self(line.source->path)).second) kept.push_back(*line.source);
    }
  // Must come after the duplicates are gone: the same instance present twice would make its kind
  // and source id pair ambiguous. The shown counts taken earlier still hold, because Ready and
  // AlreadyImported are both shown.
  mark_already_imported(kept, context.imported);
  for (const std::vector<ProbeLine>& lines : per_group)
    for (const ProbeLine& line : lines)
      core::log::info(kTarget, "{} at {}: {}", line.name, line.path, probe_state_text(line));
  std::size_t shown = 0;
  for (const ImportSource& s : kept) shown += shown_count(s);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  core::log::info(kTarget, "import detection: {} folders checked in {} ms, {} launchers, {} instances shown",
                  line_count, ms, kept.size(), shown);
  return kept;
}

}  // namespace

core::Status fill_sizes(std::vector<ImportSource>& sources, std::chrono::milliseconds budget) {
  // One deadline for all records together, fixed before any work starts, not a budget per folder.
  const auto deadline = std::chrono::steady_clock::now() + budget;
  // These point into the vectors inside sources, so those vectors must not grow or shrink until
  // the sizes are written back.
  std::vector<ImportedInstance*> records;
  for (ImportSource& s : sources)
    for (ImportedInstance& r : s.instances)
      if (is_shown(r)) records.push_back(&r);
  if (records.empty()) return {};
  std::vector<std::optional<std::uint64_t>> sizes;
  try {
    sizes = parallel_map(
        std::span<ImportedInstance* const>(records),
        [deadline](ImportedInstance* r) { return folder_size_until(r->game_dir, true, true, deadline); }, 4);
  } catch (...) {
    return std::unexpected(worker_failed());
  }
  // Depends on sizes[i] belonging to records[i]. A folder that wasn't finished in time has no
  // value, which clears size_bytes rather than storing a partial sum.
  for (std::size_t i = 0; i < records.size(); ++i) records[i]->size_bytes = sizes[i];
  return {};
}

namespace {

// What a picked folder is, by the first rule that applies: a MultiMC-family
// instance (narrowed from its launcher root when there is one), a
// MultiMC-family root, a Modrinth App folder, a CurseForge instance or root
// (a root only when it has an instance), the game folder inside an
// instance, a Minecraft Launcher folder, or a plain game folder.
std::optional<ImportSource> probe_folder(const fs::path& picked, const ImportContext& context) {
  // With a trailing separator, filename() would be empty and parent_path() would give the same
  // folder, which would break the tests below.
  const fs::path folder = internal::without_trailing_separator(picked);
  if (is_file(folder / "instance.cfg") || is_file(folder / "mmc-pack.json")) {
    // An instance lies two levels below its launcher root, as in root/instances/name. Reading it
    // through the root is tried first; when that isn't a root, or the root lists no record for
    // this folder, the instance is read by itself.
    if (has_grandparent(folder) && is_mmc_root(folder.parent_path().parent_path()))
      if (auto narrowed =
              narrow_source_to(read_mmc_root(folder.parent_path().parent_path(), ImportKind::Prism, ""), folder))
        return narrowed;
    return read_mmc_instance_folder(folder);
  }
  if (is_mmc_root(folder)) return read_mmc_root(folder, ImportKind::Prism, "");
  if (is_file(folder / "app.db")) return read_modrinth_app(folder, "");
  if (is_file(folder / "minecraftinstance.json")) {
    // The same two-level layout as above, but without a root test first: if the read gives no
    // record for this folder, the instance is read alone.
    if (has_grandparent(folder))
      if (auto narrowed = narrow_source_to(read_curseforge_root(folder.parent_path().parent_path(), ""), folder))
        return narrowed;
    return read_curseforge_instance_folder(folder);
  }
  if (is_dir(folder / "Instances")) {
    // A CurseForge folder only when its scan finds an instance.
    auto source = read_curseforge_root(folder, "");
    if (source && !source->instances.empty()) return source;
  }
  // Picking the game folder inside an instance means the instance, so the parent is probed
  // instead. The recursion goes one level deep, because the parent holds instance.cfg and the
  // first rule returns for it. This has to come before the plain game folder rule, which would
  // otherwise take the folder.
  const std::string own = folder.filename().string();
  if ((own == ".minecraft" || own == "minecraft") && is_file(folder.parent_path() / "instance.cfg"))
    return probe_folder(folder.parent_path(), context);
  if (is_file(folder / "launcher_profiles.json") || is_file(folder / "launcher_profiles_microsoft_store.json"))
    return read_official_launcher(folder, "", context);
  return read_game_folder(folder);
}

}  // namespace

core::Result<ImportSource> import_picked_folder(const fs::path& folder, const ImportContext& context) {
  const std::string shown_folder = core::utf8_lossy(folder.string());
  auto source = probe_folder(folder, context);
  if (!source) {
    core::log::info(kTarget, "picked folder {}: not recognized", shown_folder);
    return std::unexpected(core::CoreError::area("import_folder_unknown", "This folder isn't one we can import from.",
                                                 {}, std::string(kUnknownDetail)));
  }
  // Tests the source's path, not the picked folder. An instance narrowed from a well-known
  // launcher root therefore keeps its commands, while one from a root elsewhere loses them.
  if (!is_known_launcher_folder(source->path))
    for (ImportedInstance& r : source->instances) strip_commands(r);
  // mark_already_imported works on a list, so the single source is wrapped in one.
  std::vector<ImportSource> one;
  one.push_back(std::move(*source));
  mark_already_imported(one, context.imported);
  ImportSource& s = one.front();
  // Gets a copy of the source, taken after marking, and is used for the log text, the counts and
  // the reasons. The looked-for text can stay empty because a given source always yields Found.
  const ProbeLine line = probe_line_for(s.name, s.path, "", s);
  core::log::info(kTarget, "picked folder {}: {} at {}, {}", shown_folder, s.name, line.path, probe_state_text(line));
  // The folder was recognized but nothing in it can be offered, so the error detail lists why, one
  // reason per line. Records imported earlier count as shown and don't lead here.
  if (line.shown == 0) {
    std::string detail;
    for (const std::string& reason : line.skip_reasons) detail += (detail.empty() ? "" : "\n") + reason;
    return std::unexpected(core::CoreError::area("import_folder_empty", s.name + " has no instance to import here.",
                                                 {{"name", s.name}}, std::move(detail)));
  }
  // s refers to an element of the local vector, so without the explicit move the source would be
  // copied.
  return std::move(s);
}

core::Result<std::vector<ImportSource>> detection_job(const ImportContext& context, const BaseFolders& base) {
  // The size budget starts only once detection is done, so slow reading of launcher folders
  // doesn't use it up.
  auto sources = VARU_TRY(detect_sources(candidate_folders(base), context));
  VARU_TRY_VOID(fill_sizes(sources, kSizeBudget));
  return sources;
}

core::Result<ImportSource> picked_folder_job(const fs::path& folder, const ImportContext& context) {
  std::vector<ImportSource> one;
  one.push_back(VARU_TRY(import_picked_folder(folder, context)));
  VARU_TRY_VOID(fill_sizes(one, kSizeBudget));
  return std::move(one.front());
}

std::string_view source_view_kind(ImportKind kind) {
  switch (kind) {
    case ImportKind::Official:
    case ImportKind::Folder: return "official";
    case ImportKind::Prism:
    case ImportKind::PolyMc: return "prism";
    case ImportKind::MultiMc: return "multimc";
    case ImportKind::ModrinthApp: return "modrinth";
    case ImportKind::CurseForge: return "curseforge";
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  return "official";
}

// Keys keep the order in which they are set here. Optional values are left out when absent instead
// of being written as null.
nlohmann::ordered_json import_instance_view(const ImportedInstance& r) {
  nlohmann::ordered_json j;
  j["key"] = core::utf8_lossy(instance_key(r));
  j["name"] = r.name;
  std::string version = r.game_version.value_or("");
  // An exact version wins over a followed channel. With neither, gameVersion is still present, as
  // an empty string.
  if (!r.game_version && r.follows_latest)
    version = *r.follows_latest == FollowsLatest::Release ? "latest-release" : "latest-snapshot";
  j["gameVersion"] = version;
  nlohmann::ordered_json loader;
  // No loader at all is reported as "vanilla", so the kind is always there, while the version
  // appears only when known.
  loader["kind"] = r.loader ? game::loader_name(r.loader->loader) : "vanilla";
  if (r.loader && r.loader->version) loader["version"] = *r.loader->version;
  j["loader"] = loader;
  j["path"] = core::utf8_lossy(r.game_dir.string());
  if (r.mods_count) j["modsCount"] = *r.mods_count;
  // Zero and negative times are treated as never played, and the date is also left out when the
  // conversion gives no text.
  if (r.last_played && *r.last_played > 0 && *r.last_played < kYear10000)
    if (auto text = core::rfc3339_from_unix_secs(*r.last_played)) j["lastPlayedAt"] = *text;
  j["status"] = import_status_name(r.status);
  if (r.imported_as) j["importedAs"] = *r.imported_as;
  // Only an icon that is a file yields a path; other kinds of icon add no key.
  if (const auto* file = std::get_if<import_icon::File>(&r.icon)) j["iconPath"] = core::utf8_lossy(file->path.string());
  if (r.size_bytes) j["sizeBytes"] = *r.size_bytes;
  return j;
}

nlohmann::ordered_json import_source_view(const ImportSource& source) {
  nlohmann::ordered_json j;
  j["kind"] = source_view_kind(source.kind);
  j["name"] = source.name;
  j["path"] = core::utf8_lossy(source.path.string());
  nlohmann::ordered_json instances = nlohmann::ordered_json::array();
  for (const ImportedInstance& r : source.instances)
    if (is_shown(r)) instances.push_back(import_instance_view(r));
  j["instances"] = std::move(instances);
  // The records left out because their files couldn't be read, so that the
  // front end can say so rather than show fewer instances in silence.
  nlohmann::ordered_json unreadable = nlohmann::ordered_json::array();
  for (const ImportedInstance& r : source.instances) {
    // A record that is neither shown nor Unreadable appears in neither list.
    if (r.status != ImportStatus::Unreadable) continue;
    // Falls back to the game folder when the record has no key. The two branches differ in value
    // category, so the expression makes a temporary path, which the const reference keeps alive
    // for the rest of this pass.
    const fs::path& folder = r.folder_key.empty() ? r.game_dir : fs::path(r.folder_key);
    unreadable.push_back({{"name", r.name},
                          {"path", core::utf8_lossy(folder.string())},
                          {"reason", r.error.value_or("unknown error")}});
  }
  j["unreadable"] = std::move(unreadable);
  return j;
}

}  // namespace varu::content
