// Paper and Velocity builds from PaperMC's Fill API: the latest build of a
// version (the project's newest stable version when none is asked for),
// with its jar's URL, name, size and SHA-256. Nothing is downloaded here.
//
// The lookup blocks (the cached GET does): call it on the blocking pool.
#pragma once

#include <compare>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/http/factories.h"
#include "dev/sources/source_types.h"

namespace varu::dev::sources {

// The project document: version group name to the versions it lists
// (elements that aren't texts, and groups that aren't arrays, are dropped).
struct FillProject {
  std::map<std::string, std::vector<std::string>> versions;
};

core::Result<FillProject> read_fill_project(std::string_view url, std::string_view body);

// Dotted version order: numbers split at "." and "-", read up to the first
// piece that isn't all digits; a prefix is less.
std::strong_ordering compare_dotted_versions(std::string_view a, std::string_view b);

// The highest version without a hyphen (among equals, the last met).
std::optional<std::string> newest_stable_version(const FillProject& project);

// A 404 of the version document as `dev_version_not_found`
// ("Paper has no version 1.99."); anything else unchanged.
core::CoreError version_not_found_error(core::CoreError error, std::string_view project, std::string_view version);

// The latest build of `project` ("paper", "velocity") and `version`. At most
// three requests, each cached for 600 seconds.
core::Result<ServerSource> find_fill_build(const core::Http& http, std::string_view fill_base,
                                           std::string_view project, const std::optional<std::string>& version);

}  // namespace varu::dev::sources
