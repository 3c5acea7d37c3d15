/*
 * Finds and chooses mod jars by file name and modification time. For a folder, `find_jars` gathers
 * the candidates and `pick_jar` narrows them to one; `resolve_client_mod_jar` joins the two and
 * also takes a single file. The workspace function runs that over the manifest's path entries and
 * turns a reason text into an error. Versions are matched as exact text when one is wanted, and
 * compared as numbers only to rank jars.
 */
#include "dev/clients/client_mod_jars.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <system_error>

#include "core/util/fs.h"
#include "core/util/utf8.h"
#include "dev/manifest/client_sections.h"
#include "dev/templates/client_jars.h"

namespace varu::dev {

namespace fs = std::filesystem;

namespace {

// The test sees a lossy UTF-8 form of the name, while the path that is stored keeps its original
// bytes.
void add_matches(const fs::path& folder, const std::function<bool(std::string_view)>& test,
                 std::vector<fs::path>& out) {
  for (fs::path& path : core::folder_paths(folder))
    if (test(core::utf8_lossy(path.filename().string()))) out.push_back(std::move(path));
}

// `from_chars` doesn't accept a leading plus, so one is removed first. The whole part has to be a
// number that fits: "4" gives 4, while "rc1", "4a", an empty part and an overflowing one give 0.
std::uint64_t version_part(std::string_view part) {
  if (part.starts_with('+')) part.remove_prefix(1);
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (part.empty() || ec != std::errc() || end != part.data() + part.size()) return 0;
  return value;
}

// "1.21.4" becomes 1, 21, 4. The result is never empty, as an empty text still gives a single 0.
std::vector<std::uint64_t> version_parts(std::string_view text) {
  std::vector<std::uint64_t> parts;
  for (;;) {
    const std::size_t cut = text.find_first_of(".-");
    parts.push_back(version_part(text.substr(0, cut)));
    if (cut == std::string_view::npos) return parts;
    text.remove_prefix(cut + 1);
  }
}

std::optional<fs::file_time_type> modified(const fs::path& path) {
  std::error_code ec;
  const auto time = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return time;
}

}  // namespace

std::optional<std::string> jar_minecraft_suffix(std::string_view file_name) {
  if (!file_name.ends_with(".jar")) return std::nullopt;
  // With the suffix cut off, "a+b+1.21.4.jar" gives "1.21.4", and a name ending in "+.jar" gives
  // none.
  const std::string_view stem = file_name.substr(0, file_name.size() - 4);
  const std::size_t plus = stem.rfind('+');
  if (plus == std::string_view::npos || plus + 1 == stem.size()) return std::nullopt;
  return std::string(stem.substr(plus + 1));
}

std::optional<std::string> jar_minecraft_version(const fs::path& jar) {
  const std::string name = jar.filename().string();
  if (!core::utf8_valid(name)) return std::nullopt;
  return jar_minecraft_suffix(name);
}

std::vector<fs::path> find_jars(const fs::path& folder, const std::function<bool(std::string_view)>& test) {
  // Folders that may not exist are listed freely here, because listing skips those it can't read.
  std::vector<fs::path> candidates{folder, folder / "build" / "libs"};
  for (const fs::path& sub : core::folder_paths(folder, core::EntryKinds::Folders))
    candidates.push_back(sub / "build" / "libs");
  for (const fs::path& versions : {folder / "versions", folder / "client" / "versions"}) {
    for (const fs::path& sub : core::folder_paths(versions, core::EntryKinds::Folders))
      candidates.push_back(sub / "build" / "libs");
  }
  std::vector<fs::path> found;
  for (const fs::path& candidate : candidates) add_matches(candidate, test, found);
  // Sorting brings equal paths together for `unique`, and it also fixes the order on which the
  // last tie-break of `pick_jar` rests.
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

// Comparing numbers puts "1.21" above "1.9", which a comparison of text would reverse. "1.21" is
// less than "1.21.0", not equal to it.
std::strong_ordering compare_versions(std::string_view a, std::string_view b) {
  const auto x = version_parts(a), y = version_parts(b);
  return std::lexicographical_compare_three_way(x.begin(), x.end(), y.begin(), y.end());
}

std::optional<fs::path> pick_jar(const std::vector<fs::path>& jars, const std::optional<std::string>& wanted) {
  std::optional<fs::path> choice;
  std::optional<std::string> choice_version;
  for (const fs::path& jar : jars) {
    std::optional<std::string> version = jar_minecraft_version(jar);
    // A jar without a version never equals a wanted one, so it is passed over here too.
    if (wanted && version != wanted) continue;
    if (!choice) {
      choice = jar;
      choice_version = std::move(version);
      continue;
    }
    // No version counts below any version; two without are equal.
    std::strong_ordering order = std::strong_ordering::equal;
    if (version && choice_version) {
      order = compare_versions(*version, *choice_version);
    } else if (version.has_value() != choice_version.has_value()) {
      order = version ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    bool replace = order > 0;
    if (order == 0) {
      const auto current = modified(*choice), later = modified(jar);
      // Among equal versions, a choice whose time can't be read gives way to the next jar;
      // otherwise the next jar needs a readable time that is at least as new. The `>=` lets the
      // later of two equally old jars win.
      replace = !current || (later && *later >= *current);
    }
    if (replace) {
      choice = jar;
      choice_version = std::move(version);
    }
  }
  return choice;
}

std::variant<fs::path, std::string> resolve_client_mod_jar(const fs::path& path, std::string_view minecraft) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    // A folder search demands the exact version in the name, so a jar without one isn't picked,
    // though it is accepted when `path` names it directly.
    auto jar = pick_jar(find_jars(path, is_mod_jar_name), std::string(minecraft));
    if (jar) return *jar;
    return fmt::format("no *+{}.jar there nor in its build/libs folders", minecraft);
  }
  if (fs::exists(path, ec)) {
    const auto version = jar_minecraft_version(path);
    // Only a version that contradicts `minecraft` rules a named file out.
    if (version && *version != minecraft) return fmt::format("the jar is for Minecraft {}", *version);
    return path;
  }
  return std::string("no such jar or folder");
}

// The first entry that fails ends the call, so the caller gets a jar for each path entry or an
// error, never a partial list. A manifest without a clients section gives an empty list.
core::Result<std::vector<std::pair<std::string, fs::path>>> resolve_workspace_client_mods(
    const LoadedWorkspace& workspace, std::string_view minecraft) {
  std::vector<std::pair<std::string, fs::path>> out;
  if (!workspace.manifest.clients) return out;
  for (const ClientModSpec& entry : workspace.manifest.clients->mods) {
    if (entry.kind != ClientModSpec::Kind::Path) continue;
    const fs::path expanded = VARU_TRY(expand_mc_placeholder(workspace.folder, entry.value, minecraft));
    auto resolved = resolve_client_mod_jar(expanded, minecraft);
    if (auto* reason = std::get_if<std::string>(&resolved)) {
      return core::fail(core::CoreError::area(
          "dev_client_mod_missing",
          fmt::format("The workspace {}'s client mod {} has no jar for Minecraft {} ({}): build it, or take it out of "
                      "clients.mods in its {}.",
                      workspace.id, entry.value, minecraft, *reason, "varu-dev.yml"),
          {}, expanded.string()));
    }
    // The entry is kept as written, with its placeholder unexpanded, beside the jar it led to.
    out.emplace_back(entry.value, std::get<fs::path>(std::move(resolved)));
  }
  return out;
}

// Takes the entries that `resolve_workspace_client_mods` passes over; they are returned as
// written, without any lookup.
std::vector<std::string> client_mod_projects(const WorkspaceManifest& manifest) {
  std::vector<std::string> out;
  if (!manifest.clients) return out;
  for (const ClientModSpec& entry : manifest.clients->mods) {
    if (entry.kind == ClientModSpec::Kind::Modrinth) out.push_back(entry.value);
  }
  return out;
}

}  // namespace varu::dev
