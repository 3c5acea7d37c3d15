// Maven coordinates: the one parser every library list and installer uses,
// and the maven-layout path of a coordinate.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varu::game {

// A parsed `group:artifact:version[:classifier][@ext]`. Every coordinate the
// parser returns has non-empty parts without `/` or `\`, none equal to `.` or
// `..`, and a group without empty dot-separated segments.
struct MavenCoord {
  std::string group;
  std::string artifact;
  std::string version;
  std::optional<std::string> classifier;
  std::string ext = "jar";

  bool operator==(const MavenCoord&) const = default;
};

// Parses a coordinate text; nothing when it is malformed. The text after the
// last `@` is the ext (it must not be empty); otherwise the ext is "jar".
std::optional<MavenCoord> parse_maven_coord(std::string_view text);

// The path of the artifact relative to a maven root:
// "<group with / for .>/<artifact>/<version>/<artifact>-<version>[-<classifier>].<ext>".
std::string maven_artifact_path(const MavenCoord& coord);

// A copy of `coord` whose classifier is `classifier` (any former one replaced).
MavenCoord coord_with_classifier(const MavenCoord& coord, std::string classifier);

}  // namespace varu::game
