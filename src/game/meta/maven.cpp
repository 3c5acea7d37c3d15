/*
 * Parses coordinate text into a MavenCoord and builds the relative file path of one. All checks
 * happen while parsing; maven_artifact_path and coord_with_classifier take the fields as they
 * stand.
 */
#include "game/meta/maven.h"

#include <vector>

#include "core/util/split.h"

namespace varu::game {
namespace {

// The explicit length 3 keeps the NUL in the searched set; without it the literal would end there.
bool safe_part(std::string_view part) {
  return !part.empty() && part != "." && part != ".." && part.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}
}  // namespace

std::optional<MavenCoord> parse_maven_coord(std::string_view text) {
  MavenCoord coord;
  std::string_view proper = text;
  // The ext is cut off before the colon split, so "g:a:1:universal@zip" yields ext "zip" and four
  // parts.
  if (std::size_t at = text.rfind('@'); at != std::string_view::npos) {
    coord.ext = std::string(text.substr(at + 1));
    proper = text.substr(0, at);
  }
  auto parts = core::split(proper, ':');
  if (parts.size() != 3 && parts.size() != 4) return std::nullopt;
  if (!safe_part(parts[0]) || !safe_part(parts[1]) || !safe_part(parts[2]) || !safe_part(coord.ext))
    return std::nullopt;
  if (parts.size() == 4) {
    if (!safe_part(parts[3])) return std::nullopt;
    coord.classifier = std::string(parts[3]);
  }
  // Dots become slashes in the path, so ".a" would turn into an absolute path and "a..b" into an
  // empty directory level.
  for (std::string_view segment : core::split(parts[0], '.'))
    if (segment.empty()) return std::nullopt;
  coord.group = std::string(parts[0]);
  coord.artifact = std::string(parts[1]);
  coord.version = std::string(parts[2]);
  return coord;
}

std::string maven_artifact_path(const MavenCoord& coord) {
  std::string path = coord.group;
  for (char& c : path)
    if (c == '.') c = '/';
  path += '/';
  path += coord.artifact;
  path += '/';
  path += coord.version;
  path += '/';
  path += coord.artifact;
  path += '-';
  path += coord.version;
  if (coord.classifier) {
    path += '-';
    path += *coord.classifier;
  }
  path += '.';
  path += coord.ext;
  return path;
}

MavenCoord coord_with_classifier(const MavenCoord& coord, std::string classifier) {
  MavenCoord copy = coord;
  copy.classifier = std::move(classifier);
  return copy;
}

}  // namespace varu::game
