// The candidate versions of one project for the resolver: the versions
// Modrinth lists for the target's game version and loaders that can be
// installed, narrowed to an asked version, with the version installed now
// added when the listing lacks it, optionally only those newer than it,
// best first (release, beta, alpha, other; newest first within a type).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "content/modrinth/client.h"
#include "content/resolve/problem.h"

namespace varu::content {

struct CandidateList {
  std::optional<std::size_t> installed_index;  // of the installed version in `versions`
  std::string project_id;
  std::string title;
  std::vector<Version> versions;  // best first
  bool has_release = false;
  bool no_release = true;
  bool requested = false;
};

// `date_published` in nanoseconds since the Unix epoch; 0 when it doesn't read.
__int128 version_published_at(const Version& version);
// The same for a publication date's text.
__int128 version_published_at(std::string_view date_published);
// "release" 0, "beta" 1, "alpha" 2, anything else 3.
int version_type_rank(const std::string& version_type);

// The candidates of `project_id` for `request`. Fails with the Modrinth
// client's error; a project or version Modrinth doesn't know is no failure.
core::Result<CandidateList> pack_mod_choice(ModrinthClient& client, const ResolveRequest& request,
                                            const std::string& project_id, const std::string& title, bool requested,
                                            const Cancel& cancel = {});

// The resolver's candidate set of a list: pinned = the installed version,
// limits 1 and 0 with a release among them, else 0 and 1; wanted =
// requested.
CandidateSet candidate_set_of(CandidateList list);

}  // namespace varu::content
