// Turning a version's library list into the files the game needs on this
// machine: the class path, the library files to have in the store and the
// natives archives to unpack.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "game/meta/maven.h"
#include "game/meta/rules.h"
#include "game/meta/version_json.h"

namespace varu::game {

// One library file to have in the store.
struct LibraryItem {
  std::optional<std::uint64_t> size;
  std::string path;  // relative to the store's `libraries` folder, `/`-separated
  std::string name;  // the library's `name`
  std::optional<std::string> url;       // absent: never downloaded, must already be in the store
  std::optional<std::string> sha1;      // expected SHA-1 as the document gives it
  std::optional<std::string> sha1_url;  // ".sha1" side file; only when `sha1` is absent
  bool operator==(const LibraryItem&) const = default;
};

struct NativesEntry {
  std::string path;
  std::vector<std::string> exclude;
  std::optional<std::string> sha1;
  bool operator==(const NativesEntry&) const = default;
};

struct LibraryPlan {
  std::vector<std::string> classpath;
  std::vector<LibraryItem> items;
  std::vector<NativesEntry> natives;
  bool operator==(const LibraryPlan&) const = default;
};

// The item of a declared artifact; nothing when it has no usable path. An
// artifact without `url` comes from `libraries_base`; an empty `url` means the
// file is never downloaded. No side file is used.
std::optional<LibraryItem> artifact_download(const Artifact& artifact, const MavenCoord* coord,
                                             std::string_view name, std::string_view libraries_base);

// The item of a library without `downloads`, derived from its coordinate and
// served by its own `url` or `libraries_base`; without a `sha1` of its own the
// ".sha1" side file of the URL names the expected SHA-1.
LibraryItem maven_download(const Library& library, const MavenCoord& coord, std::string_view libraries_base);

// The natives classifier of a library under the context, or nothing.
std::optional<std::string> natives_classifier(const Library& library, const RuleContext& context);

// The plan of a library list, in list order. Of several libraries sharing
// group, artifact and classifier, only the first one's main jar is used.
LibraryPlan plan_library_files(const std::vector<Library>& libraries, const RuleContext& context,
                               std::string_view libraries_base);

// The main-jar items only (no natives), de-duplicated by path through `seen`,
// which collects every path yielded.
std::vector<LibraryItem> library_downloads_iter(const std::vector<Library>& libraries, const RuleContext& context,
                                                std::unordered_set<std::string>& seen,
                                                std::string_view libraries_base);

// The store path of a library's main file: its artifact's non-empty `path`,
// else the path of its parsed name; nothing when neither exists.
std::optional<std::string> library_relative_path(const Library& library);

}  // namespace varu::game
