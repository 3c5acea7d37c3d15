// Testing a mod's version text against one version predicate, as declared
// dependencies, breaks and conflicts name them. Answers are three-valued: a
// pattern or version that can't be read leaves the answer undetermined
// rather than rejecting anything.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "content/content/mcrange.h"

namespace varu::content {

// A mod version read for comparison: numeric components (at least one), an
// optional pre-release ("beta.2"), and whether the tail of the components
// was a wildcard ("1.2.x"). Build metadata after "+" is dropped.
struct ModVersionNumber {
  std::vector<std::uint64_t> components;
  std::optional<std::string> pre_release;
  bool wildcard = false;
  bool operator==(const ModVersionNumber&) const = default;
};

std::optional<ModVersionNumber> mod_version_parse(std::string_view text);

// Components from the left (a missing one is 0), then a release above a
// pre-release, pre-releases by semantic-versioning precedence.
std::strong_ordering mod_version_cmp(const ModVersionNumber& a, const ModVersionNumber& b);

// The text before its first "+" (all of it when there is none).
std::string_view version_strip_build(std::string_view version);

// The white-space separated terms of a predicate text (Unicode white space;
// runs count as one separator).
std::vector<std::string_view> predicate_terms(std::string_view text);

// Whether `installed` meets `predicate` (terms that must all hold; an empty
// predicate holds).
Tri health_dependency_met(std::string_view installed, std::string_view predicate);

}  // namespace varu::content
