/*
 * Finds the jars a project has built and pairs them with jars already in a workspace. One folder
 * walk serves both the artifact search and the plain glob search. The built jars are then grouped
 * by lower-cased plugin name, and each workspace jar looks up its own plugin name in that index to
 * get the build that replaces it. No state is kept between calls, and files or patterns that can't
 * be used are mostly skipped without an error.
 */
#include "dev/deploy/built_jars.h"

#include <algorithm>
#include <array>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "content/content/listing.h"
#include "core/util/fs.h"
#include "core/util/glob.h"
#include "core/util/utf8.h"

namespace varu::dev {

namespace fs = std::filesystem;

namespace {

// Exact names, tested on each folder met below the start of a walk but not on the start itself.
bool skipped_folder(const std::string& name) { return name == "node_modules" || name == ".gradle" || name == ".git"; }

// The path less the root's components at its front; the whole path when it
// doesn't begin with them. "/" between the parts, invalid UTF-8 replaced.
std::string relative_text(const fs::path& path, const fs::path& root) {
  // Compares whole components and not text, so /w/app is no prefix of /w/apple/a.jar, while
  // /w/app/libs/a.jar becomes libs/a.jar.
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *r) return core::utf8_lossy(path.generic_string());
  }
  fs::path rest;
  for (; p != path.end(); ++p) rest /= *p;
  std::string text = core::utf8_lossy(rest.generic_string());
  std::ranges::replace(text, '\\', '/');
  return text;
}

std::vector<core::GlobPattern> compile_all(std::span<const std::string> texts, bool drop_dot_slash) {
  std::vector<core::GlobPattern> out;
  for (std::string_view text : texts) {
    if (drop_dot_slash) {
      while (text.starts_with("./")) text.remove_prefix(2);
    }
    // A pattern that doesn't compile is dropped, so the list can come out shorter than the input,
    // or empty.
    if (auto glob = core::GlobPattern::compile(text)) out.push_back(std::move(*glob));
  }
  return out;
}

bool any_matches(const std::vector<core::GlobPattern>& globs, std::string_view text, const core::GlobOptions& options) {
  return std::ranges::any_of(globs, [&](const core::GlobPattern& g) { return g.matches(text, options); });
}

constexpr core::GlobOptions kPathGlob{.case_sensitive = true, .literal_separator = true};

}  // namespace

// The depth counts folder levels with the start included: 1 visits only the files directly in it,
// 0 visits nothing. Entries are sorted by name, so the visits come in a stable order, and the text
// given to the visitor is relative to the root, not to the start.
void walk_files(const fs::path& root, const fs::path& start, std::size_t depth, bool follow_links,
                const FileVisitor& visit) {
  if (depth == 0) return;
  std::vector<fs::path> entries = core::folder_paths(start);
  std::error_code ec;
  std::ranges::sort(entries, [](const fs::path& a, const fs::path& b) {
    return a.filename().native() < b.filename().native();
  });
  for (const fs::path& entry : entries) {
    // The status of the entry itself, not of a link's target. A linked folder is therefore never
    // entered, which keeps link cycles out of the recursion; a link to a regular file is visited
    // only when links are followed.
    const fs::file_status own = fs::symlink_status(entry, ec);
    if (ec) continue;
    if (fs::is_directory(own)) {
      if (skipped_folder(entry.filename().string())) continue;
      walk_files(root, entry, depth == kNoDepthLimit ? depth : depth - 1, follow_links, visit);
    } else if (fs::is_regular_file(own)) {
      visit(entry, relative_text(entry, root));
    } else if (fs::is_symlink(own) && follow_links && fs::is_regular_file(fs::status(entry, ec)) && !ec) {
      visit(entry, relative_text(entry, root));
    }
  }
}

// Follows links, so a linked jar has its target's time. A file that can't be queried, or one dated
// before 1970, gives 0 and so counts as very old.
std::int64_t modified_secs(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::int64_t>(st.st_mtim.tv_sec);
}

std::vector<BuiltJar> find_built_jars(const fs::path& project_dir, std::span<const std::string> artifacts,
                                      std::span<const std::string> ignore) {
  const auto include = compile_all(artifacts, true);
  const auto exclude = compile_all(ignore, false);
  std::vector<BuiltJar> out;
  if (include.empty()) return out;
  // With a depth of 6, a jar up to five folders below the project is found and one in a sixth is
  // not. The name and pattern checks come first, so that only jars that pass them are opened for
  // their links.
  walk_files(project_dir, project_dir, 6, true, [&](const fs::path& path, const std::string& relative) {
    const std::string name = core::utf8_lossy(path.filename().string());
    if (!name.ends_with(".jar")) return;
    // Ignore patterns see the bare file name, artifact patterns the path from the project folder.
    if (any_matches(exclude, name, {})) return;
    if (!any_matches(include, relative, kPathGlob)) return;
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) return;
    out.push_back({.path = path,
                   .relative_path = relative,
                   .links = read_jar_links(path),
                   .modified = modified_secs(path),
                   .size = static_cast<std::uint64_t>(size)});
  });
  std::ranges::sort(out, {}, &BuiltJar::relative_path);
  return out;
}

std::vector<fs::path> find_jar_globs(const fs::path& root, std::span<const std::string> globs) {
  std::vector<fs::path> out;
  for (std::string_view text : globs) {
    while (text.starts_with("./")) text.remove_prefix(2);
    auto glob = core::GlobPattern::compile(text);
    if (!glob) continue;
    fs::path base;
    for (const fs::path& part : fs::path(std::string(text))) {
      if (part.string().find_first_of("*?[") != std::string::npos) break;
      base /= part;
    }
    const fs::path folder = root / base;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) continue;
    // Matched from the root, although the walk starts deeper, because the pattern is written from
    // the root.
    walk_files(root, folder, kNoDepthLimit, false, [&](const fs::path& path, const std::string& relative) {
      if (glob->matches(relative, kPathGlob)) out.push_back(path.lexically_normal());
    });
  }
  // Two globs can hit the same file. The sort has to come first, as unique only removes equal
  // neighbours.
  std::ranges::sort(out);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Jars without a plugin name can't be matched later and are left out. The key ignores case, while
// the name shown keeps the spelling of the first jar seen.
BuiltJarIndex group_plugin_jars(std::span<const BuiltJar> jars, std::span<const std::string> skip) {
  const auto skips = compile_all(skip, false);
  BuiltJarIndex index;
  for (const BuiltJar& jar : jars) {
    if (!jar.links.name) continue;
    if (any_matches(skips, jar.relative_path, {})) continue;
    const std::string key = content::unicode_lower(*jar.links.name);
    index.jars[key].push_back(jar);
    index.names.try_emplace(key, *jar.links.name);
  }
  return index;
}

// Times within 60 seconds count as the same build, and there the larger jar wins. With a best jar
// at 1000, a candidate at 1061 wins at any size, one from 940 to 1060 only if it is larger, and
// one at 939 never.
bool newer_build(const BuiltJar& candidate, const BuiltJar& best) {
  if (candidate.modified > best.modified + 60) return true;
  return candidate.modified >= best.modified - 60 && candidate.size > best.size;
}

// The span must not be empty. The answer refers into the caller's storage, and a tie keeps the
// earlier jar.
const BuiltJar& newest_build(std::span<const BuiltJar> jars) {
  const BuiltJar* best = &jars.front();
  for (const BuiltJar& jar : jars.subspan(1)) {
    if (newer_build(jar, *best)) best = &jar;
  }
  return *best;
}

// Any failure to open or read counts as "not the same". The sizes are compared first, on the open
// files, to spare reading jars that must differ.
bool same_file_bytes(const fs::path& a, const fs::path& b) {
  auto fa = core::open_regular_file(a);
  auto fb = core::open_regular_file(b);
  if (!fa || !fb) return false;
  struct stat sa {}, sb {};
  if (::fstat(fa->get(), &sa) != 0 || ::fstat(fb->get(), &sb) != 0 || sa.st_size != sb.st_size) return false;
  std::array<char, 64 * 1024> ba{}, bb{};
  while (true) {
    const ssize_t na = ::read(fa->get(), ba.data(), ba.size());
    if (na < 0) return false;
    // Fill the same count from the other file, however its reads split.
    ssize_t nb = 0;
    while (nb < na) {
      const ssize_t got = ::read(fb->get(), bb.data() + nb, static_cast<std::size_t>(na - nb));
      if (got <= 0) return false;
      nb += got;
    }
    // The first file has ended; one more read makes sure the second has too, should it have grown
    // since the size check.
    if (na == 0) return ::read(fb->get(), bb.data(), 1) == 0;
    if (!std::equal(ba.begin(), ba.begin() + na, bb.begin())) return false;
  }
}

std::vector<JarPlacement> match_workspace_jars(std::span<const fs::path> candidates, const BuiltJarIndex& index) {
  std::vector<JarPlacement> out;
  for (const fs::path& candidate : candidates) {
    const JarLinks links = read_jar_links(candidate);
    if (!links.name) continue;
    const std::string key = content::unicode_lower(*links.name);
    const auto found = index.jars.find(key);
    if (found == index.jars.end() || found->second.empty()) continue;
    const std::vector<BuiltJar>& builds = found->second;
    const std::string file_name = file_name_text(candidate);
    // A build with the candidate's own file name is preferred even to a newer one; only without it
    // do time and size decide.
    const auto same_name = std::ranges::find_if(builds, [&](const BuiltJar& b) { return file_name_text(b.path) == file_name; });
    const BuiltJar& picked = same_name != builds.end() ? *same_name : newest_build(builds);
    JarPlacement placement{.existing = candidate,
                           .built = picked.path,
                           .destination = candidate.parent_path() / picked.path.filename(),
                           .plugin = index.names.contains(key) ? index.names.at(key) : *links.name};
    // Identical requires the same file name as well as the same bytes. When the name changes, the
    // destination is another path and the contents aren't compared.
    placement.identical = placement.destination == candidate && same_file_bytes(picked.path, candidate);
    out.push_back(std::move(placement));
  }
  return out;
}

// Cuts at the first dash followed by a digit: "my-mod-1.2.jar" gives "my-mod", and a name without
// such a dash only loses its ".jar".
std::string jar_base_name(std::string_view file_name) {
  std::string_view stem = file_name;
  if (stem.ends_with(".jar")) stem.remove_suffix(4);
  for (std::size_t i = 0; i + 1 < stem.size(); ++i) {
    if (stem[i] == '-' && stem[i + 1] >= '0' && stem[i + 1] <= '9') return std::string(stem.substr(0, i));
  }
  return std::string(stem);
}

std::string file_name_text(const fs::path& path) {
  const fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return {};
  return core::utf8_lossy(name.string());
}

// When both mod ids are known they alone decide, so a matching file name can't make up for a
// different id. Otherwise the names without their versions are compared. A file called just ".jar"
// is refused.
bool mod_jar_matches(const fs::path& entry, const ModWanted& wanted) {
  const std::string name = file_name_text(entry);
  if (!name.ends_with(".jar") || name.size() == 4) return false;
  const JarLinks links = read_jar_links(entry);
  if (links.fabric_id && wanted.mod_id) return *links.fabric_id == *wanted.mod_id;
  return jar_base_name(name) == wanted.base_name;
}

}  // namespace varu::dev
