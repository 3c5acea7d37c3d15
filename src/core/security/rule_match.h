// The `match` member of a security rule: the raw record as written, its
// checks, and the validated Match the instance check tests against a setup.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"

namespace varu::core::security {

// One string or a list of strings, as written.
using OneOrMany = std::variant<std::string, std::vector<std::string>>;

struct RawRange {
  std::optional<std::string> min;
  std::optional<std::string> max;
  std::optional<std::string> below;
};
// A version list or a version range, told apart by shape.
using RawVersions = std::variant<std::vector<std::string>, RawRange>;

struct RawLoader {
  OneOrMany kind;
  std::optional<RawVersions> versions;
};

struct RawModMatch {
  std::optional<OneOrMany> modrinth;
  std::optional<OneOrMany> sha1;
  std::optional<std::string> id;
  std::optional<RawVersions> versions;
};

struct RawMatch {
  std::optional<RawVersions> minecraft;
  std::optional<RawLoader> loader;
  std::optional<OneOrMany> os;
  std::optional<OneOrMany> arch;
  std::optional<RawModMatch> mod;
};

struct VersionList {
  std::vector<std::string> versions;  // at least one, as written
  bool operator==(const VersionList&) const = default;
};
struct VersionRange {
  std::optional<std::string> min;  // at least one bound present, as written
  std::optional<std::string> max;
  std::optional<std::string> below;
  bool operator==(const VersionRange&) const = default;
};
using Versions = std::variant<VersionList, VersionRange>;

struct LoaderMatch {
  std::vector<std::string> kinds;
  std::optional<Versions> versions;
  bool operator==(const LoaderMatch&) const = default;
};

struct ModrinthMatch {
  std::vector<std::string> ids;
  bool operator==(const ModrinthMatch&) const = default;
};
struct Sha1Match {
  std::vector<std::string> digests;  // lowercased
  bool operator==(const Sha1Match&) const = default;
};
struct IdMatch {
  std::string id;
  std::optional<Versions> versions;
  bool operator==(const IdMatch&) const = default;
};
using ModMatch = std::variant<ModrinthMatch, Sha1Match, IdMatch>;

struct Match {
  std::optional<Versions> minecraft;
  std::optional<LoaderMatch> loader;
  std::vector<std::string> os;    // canonical names; empty: any host
  std::vector<std::string> arch;  // canonical names; empty: any host
  std::optional<ModMatch> mod;
  bool operator==(const Match&) const = default;
};

TextResult<Versions> check_versions(const RawVersions& raw);
std::optional<std::string> normalize_os(std::string_view text);
std::optional<std::string> normalize_arch(std::string_view text);
TextResult<Match> validate_match(const RawMatch& raw);

}  // namespace varu::core::security
