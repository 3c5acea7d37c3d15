// The resolver driver: which Modrinth version of each requested project
// goes into an instance, which required dependencies come along and what is
// left out. It lists the candidates of the requested projects (8 listings at
// once), reads the declarations of the versions in the candidate windows (8
// reads at once), follows Modrinth's required dependencies to further
// projects, searches for the best mod set, and widens the windows and
// searches again while that can help: six searches at most.
//
// The call blocks its thread (run it on the runtime's pools). The search,
// the outcomes and the widening run as blocking jobs that own their
// problem; a cancelled call stops waiting at once, lets a running job
// finish and drops its result.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "content/content/declared_scan.h"
#include "content/modrinth/client.h"
#include "content/resolve/candidates.h"
#include "content/resolve/outcomes.h"

namespace varu::content {

inline constexpr std::size_t kResolveListings = 8;
inline constexpr std::size_t kResolveReads = 8;
inline constexpr std::size_t kResolveSearches = 6;
// One resolution follows required dependencies into at most this many new
// projects, at most this many steps from a requested one; past either it
// ends with `content_dependencies_too_deep` and plans nothing.
inline constexpr std::size_t kResolveProjects = 200;
inline constexpr std::size_t kResolveDepth = 16;

// Reads the declarations of one version file (`declared_read_jar` unless a
// caller gives another).
using DeclaredReader = std::function<core::Result<Declared>(const VersionFile&, const Cancel&)>;

// What the resolver works with.
struct ResolveContext {
  std::shared_ptr<ModrinthClient> modrinth;
  DeclarationContext declarations;
  // The endpoints the download rule reads (the process's when null).
  const core::Endpoints* endpoints = nullptr;
  // Replaces `declared_read_jar` when set.
  DeclaredReader read_declared;
};

// The answer of the last search.
struct ResolvePlan {
  ResolveProblem problem;            // one mod per candidate set, requested projects first
  FoundDecisions decisions;          // per mod: the chosen candidate, or none
  std::vector<ModOutcome> outcomes;  // per mod
  std::vector<ReportEntry> report;
  std::size_t searches = 0;
};

// The resolution of `request`; the first Modrinth or declaration error
// ends it (`Cancelled` when `cancel` fires).
core::Result<ResolvePlan> resolve_plan(const ResolveContext& context, const ResolveRequest& request,
                                       const Cancel& cancel = {});

}  // namespace varu::content
