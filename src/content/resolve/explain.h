// How the search's findings are shown: a node as a named party, a mod id
// by its display name, a candidate's version, and a `Conflict` turned into
// the reason (`Why`) the user sees.
#pragma once

#include <string>
#include <string_view>

#include "content/resolve/problem.h"
#include "content/resolve/why.h"

namespace varu::content {

// The version its jar declares for its own id, cut before "+", else the
// Modrinth version number, else empty.
std::string candidate_version_label(const Candidate& candidate);

// A mod's title, an item's name, or "Minecraft".
std::string resolve_node_name(const ResolveProblem& problem, Node::Kind kind, std::size_t index);
Party resolve_party(const ResolveProblem& problem, const Node& node);
// Fixed names of the game, Java and loaders, else the title of the first mod
// or the name of the first item whose own id it is, else the id itself.
std::string resolve_id_name(const ResolveProblem& problem, std::string_view id);

// `about`: the node the explanation is for (a duplicate names it).
Why resolve_conflict_why(const ResolveProblem& problem, const Node& about, const Conflict& conflict);

}  // namespace varu::content
