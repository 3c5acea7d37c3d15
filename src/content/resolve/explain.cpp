/*
 * Builds the reason shown to the user for one conflict the search found. resolve_conflict_why
 * picks a branch by the conflict's type; each branch turns nodes into parties (a name plus perhaps
 * a version), turns mod ids into display names, and packs them into a Why. Relations and missing
 * projects need more choices, so relation_why and missing_project_why handle them. Everything is
 * read from the ResolveProblem passed in, and nothing is kept between calls.
 */
#include "content/resolve/explain.h"

#include "content/resolve/mod_version.h"
#include "core/overload.h"

namespace varu::content {

namespace {

// The first declared entry is the mod's own id; later entries are ids it merely provides. The
// pointer points into d and lives no longer than its list.
const ModVersion* own(const Declared& d) { return d.mods.empty() ? nullptr : &d.mods.front(); }

// The own id of a candidate or item node; none for the environment.
std::optional<std::string> own_id(const ResolveProblem& p, const Node& n) {
  const Declared* d = nullptr;
  if (const auto* c = problem_candidate(p, n)) d = &c->declared;
  if (const auto* i = problem_item(p, n)) d = &i->declared;
  const ModVersion* m = d ? own(*d) : nullptr;
  return m ? std::optional(m->id) : std::nullopt;
}

// The declared versions are the ones refused, so a single bound is turned round: refusing "<2.0"
// is told as needing 2.0 or newer. Anything more complex is told by listing what is refused.
Why relation_why(const ResolveProblem& p, const conflict::DeclaredRelation& r) {
  Clash clash{resolve_party(p, r.declarer), resolve_party(p, r.other), need::Any{}, std::nullopt, need::Any{}};
  std::optional<std::string> other_id;
  if (r.other.kind == Node::Kind::Environment) {
    other_id = r.id;
    std::optional<std::string> version;
    for (const auto& e : resolve_environment_ids(p.target))
      if (e.id == r.id) {
        version = e.version;
        break;
      }
    // Named by the relation's id, not the node: resolve_party calls every environment node
    // "Minecraft", which would be wrong for a relation on "java". The version stays unset if the
    // environment lists no such id.
    clash.other = Party{resolve_id_name(p, r.id), version};
  } else {
    other_id = own_id(p, r.other);
  }
  const auto wrap = [&](Clash c) -> Why {
    if (r.kind == RelationKind::Breaks) return why::Breaks{std::move(c)};
    return why::Conflicts{std::move(c)};
  };
  // With no predicate to speak of, as for an empty list or "*", the two parties alone tell the
  // story, the other with its actual version.
  if (!resolve_version_predicate(r.versions)) return wrap(std::move(clash));
  const auto simple = resolve_simple_predicate(r.versions);
  // An exact version is left out because its complement is not one bound: refusing "=0.4.10" still
  // allows both older and newer versions.
  if (simple && simple->first != "=") {
    const auto& [op, v] = *simple;
    // What the declarer would take instead: the complement of what it names.
    if (op == "<") clash.needs = need::AtLeast{v};
    else if (op == "<=") clash.needs = need::Above{v};
    else if (op == ">") clash.needs = need::AtMost{v};
    else clash.needs = need::Below{v};
    // The bound may concern an id the other side only provides. If Y has own id y and the relation
    // names lib, the module says that "3 or newer" means lib, not Y. An environment node has
    // other_id equal to r.id, so it gets no module.
    if (other_id != r.id) clash.module = resolve_id_name(p, r.id);
    return wrap(std::move(clash));
  }
  // The other party's actual version is dropped, since the refused versions take its place in the
  // text, as in "Y 1.2 or 1.3". The name now follows the relation's id too.
  clash.other = Party{resolve_id_name(p, r.id), std::nullopt};
  clash.refused = resolve_need(r.versions);
  return wrap(std::move(clash));
}

Why missing_project_why(const ResolveProblem& p, const conflict::MissingProject& m) {
  Party party = resolve_party(p, m.node);
  for (const auto& mod : p.mods) {
    if (mod.project_id != m.project) continue;
    // A known project without candidates has nothing for this game version and loader; one with
    // candidates has versions, but none that fits.
    if (mod.candidates.empty())
      return why::NeedsUnavailable{std::move(party), mod.title, p.target.game_version, p.target.loader};
    return why::NeedsUnfit{std::move(party), mod.title, std::nullopt};
  }
  // A project that is not among the mods has no title to show, so its id stands in.
  return why::NeedsUnfit{std::move(party), m.project, std::nullopt};
}

}  // namespace

std::string candidate_version_label(const Candidate& candidate) {
  if (const auto* m = own(candidate.declared); m && m->version) {
    // A declared version such as "+build" is empty once cut and falls through to the version
    // number.
    const auto cut = version_strip_build(*m->version);
    if (!cut.empty()) return std::string(cut);
  }
  return candidate.version.version_number;
}

std::string resolve_node_name(const ResolveProblem& problem, Node::Kind kind, std::size_t index) {
  switch (kind) {
    // An index past the end gives an empty name instead of reading out of bounds.
    case Node::Kind::Candidate: return index < problem.mods.size() ? problem.mods[index].title : std::string();
    case Node::Kind::Item: return index < problem.items.size() ? problem.items[index].name : std::string();
    case Node::Kind::Environment: break;
  }
  return "Minecraft";
}

Party resolve_party(const ResolveProblem& problem, const Node& node) {
  switch (node.kind) {
    case Node::Kind::Candidate: {
      // No version rather than an empty one.
      Party party{resolve_node_name(problem, node.kind, node.index), std::nullopt};
      if (const auto* c = problem_candidate(problem, node))
        if (auto label = candidate_version_label(*c); !label.empty()) party.version = std::move(label);
      return party;
    }
    case Node::Kind::Item: {
      // Unlike a candidate, an item has no second source for its version: if its own entry
      // declares none, the party has none.
      Party party{resolve_node_name(problem, node.kind, node.index), std::nullopt};
      if (const auto* i = problem_item(problem, node))
        if (const auto* m = own(i->declared); m && m->version)
          if (const auto cut = version_strip_build(*m->version); !cut.empty()) party.version = std::string(cut);
      return party;
    }
    case Node::Kind::Environment: break;
  }
  return Party{"Minecraft", std::nullopt};
}

std::string resolve_id_name(const ResolveProblem& problem, std::string_view id) {
  // Fixed names come first, so a mod declaring one of these ids cannot rename the platform. The
  // match is case-sensitive.
  if (id == "java") return "Java";
  if (id == "forge") return "Forge";
  if (id == "neoforge") return "NeoForge";
  if (id == "minecraft") return "Minecraft";
  if (id == "fabricloader" || id == "fabric-loader") return "Fabric Loader";
  if (id == "quilt_loader") return "Quilt Loader";
  // Only own ids are compared. An id that a mod merely provides finds no title here and is
  // returned as written.
  for (const auto& mod : problem.mods)
    for (const auto& c : mod.candidates)
      if (const auto* m = own(c.declared); m && m->id == id) return mod.title;
  for (const auto& item : problem.items)
    if (const auto* m = own(item.declared); m && m->id == id) return item.name;
  return std::string(id);
}

Why resolve_conflict_why(const ResolveProblem& problem, const Node& about, const Conflict& conflict) {
  // The lambdas that build a specific reason spell out the Why return type because std::visit
  // needs the same type from each alternative.
  return std::visit(core::Overload{
                        [&](const conflict::DeclaredRelation& r) { return relation_why(problem, r); },
                        [&](const conflict::MissingDependency& m) -> Why {
                          std::optional<std::string> found;
                          // Cutting "+x" leaves an empty string, not an unset value, so a version
                          // that was found still counts as found.
                          if (m.found) found = std::string(version_strip_build(*m.found));
                          return why::Needs{resolve_party(problem, m.node), resolve_id_name(problem, m.id),
                                            resolve_need(m.versions), std::move(found)};
                        },
                        [&](const conflict::MissingProject& m) { return missing_project_why(problem, m); },
                        [&](const conflict::Incompatible& i) -> Why {
                          return why::Incompatible{resolve_party(problem, i.declarer), resolve_party(problem, i.other)};
                        },
                        [&](const conflict::AlreadyInstalled& a) -> Why {
                          return why::Duplicate{resolve_party(problem, about),
                                                resolve_node_name(problem, a.item.kind, a.item.index)};
                        },
                    },
                    conflict);
}

}  // namespace varu::content
