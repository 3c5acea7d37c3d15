// Forge and NeoForge builds of a Minecraft version, newest first, with the
// recommended one marked: read from each loader's maven-metadata.xml (scanned
// as text for <version> elements) and, for Forge, its promotions document.
// Every document comes through the shared cached GET (fresh for 1800 s).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "game/loaders/loader_kind.h"
#include "game/loaders/loader_sources.h"
#include "game/meta/maven.h"

namespace varu::game::forge {

struct ForgeVersionEntry {
  std::string version;        // what users choose: "47.2.0" (Forge), "21.1.77" (NeoForge)
  std::string maven_version;  // the installer's maven version: "1.20.1-47.2.0"
  std::string_view group;     // "net.minecraftforge" or "net.neoforged"
  std::string_view artifact;  // "forge" or "neoforge"
  bool stable = true;
  bool recommended = false;
  Loader loader = Loader::Forge;
  bool operator==(const ForgeVersionEntry&) const = default;
};

// Only Forge and NeoForge are served; others are InvalidInput "{} has no
// installer." before any request. Forge below Minecraft 1.5.2 is an empty
// list without a request. Unreadable promotions are a warning and the newest
// build is recommended. Blocking.
core::Result<std::vector<ForgeVersionEntry>> forge_versions(const LoaderSources& sources, std::string_view minecraft,
                                                            Loader loader);

// The text of "<artifact_path>/maven-metadata.xml" under `base` (cached GET,
// decoded as UTF-8).
core::Result<std::string> cached_text_fetch(const LoaderSources& sources, std::string_view base,
                                            std::string_view artifact_path);

// Every non-empty <version> element's trimmed text, in document order.
std::vector<std::string> maven_metadata_versions(std::string_view text);

// Forge-style "<minecraft>-<build>[-...]" versions of `minecraft`, each build
// once, newest first; the promoted build (or else the newest) recommended.
std::vector<ForgeVersionEntry> forge_build_list(const std::vector<std::string>& versions, std::string_view minecraft,
                                                const std::map<std::string, std::string>& promos, Loader loader);

// NeoForge versions of `minecraft`, newest first; the newest stable one
// recommended.
std::vector<ForgeVersionEntry> neoforge_version_list(const std::vector<std::string>& versions,
                                                     std::string_view minecraft);

// The Minecraft version a NeoForge version belongs to ("21.1.77" -> "1.21.1",
// "26.1.0.3" -> "26.1"), or nothing.
std::optional<std::string> neoforge_minecraft_version(std::string_view version);

// The installer of a build: group:artifact:mavenVersion:installer@jar, and
// its URL on the NeoForge maven (groups starting "net.neoforged") or Forge's.
MavenCoord installer_coordinate(const ForgeVersionEntry& entry);
std::string installer_maven_url(const LoaderSources& sources, const ForgeVersionEntry& entry);

}  // namespace varu::game::forge
