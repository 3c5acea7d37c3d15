// The vocabulary around declared version predicate lists: their normalized
// text, the reading of a list that is one plain comparison, the requirement
// on a version (`Need`) as it is shown to the user, the game target content
// is resolved for, and the ids that target provides by itself.
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "game/loader.h"

namespace varu::content {

// A predicate list holds when any entry holds; an entry is white-space
// separated terms that must all hold; empty: no restriction.
using PredicateList = std::vector<std::string>;

namespace need {
struct AtLeast {
  std::string version;
  auto operator<=>(const AtLeast&) const = default;
};
struct Above {
  std::string version;
  auto operator<=>(const Above&) const = default;
};
struct AtMost {
  std::string version;
  auto operator<=>(const AtMost&) const = default;
};
struct Below {
  std::string version;
  auto operator<=>(const Below&) const = default;
};
struct Exactly {
  std::string version;
  auto operator<=>(const Exactly&) const = default;
};
struct AnyOf {
  std::vector<std::string> entries;  // normalized entries
  auto operator<=>(const AnyOf&) const = default;
};
struct Any {
  auto operator<=>(const Any&) const = default;
};
}  // namespace need

// The requirement on a version; alternatives in their order (reasons that
// hold a `Need` compare by it).
using Need = std::variant<need::AtLeast, need::Above, need::AtMost, need::Below, need::Exactly, need::AnyOf, need::Any>;

inline bool need_is_any(const Need& n) { return std::holds_alternative<need::Any>(n); }

// "1.2 or newer", "newer than 1.2", "1.2 or older", "older than 1.2", the
// version itself, the entries joined with " or "; `Any` is never shown and
// gives the empty text.
std::string need_text(const Need& n);

// The normalized text of every entry (each operator followed by one blank);
// none when the list is empty or an entry accepts every version.
std::optional<std::vector<std::string>> resolve_version_predicate(const PredicateList& list);

// (operator, version) of a list that is one plain comparison; the operator is
// one of ">=", "<=", "<", "=", ">" (a term without one is "=").
std::optional<std::pair<std::string, std::string>> resolve_simple_predicate(const PredicateList& list);

Need resolve_need(const PredicateList& list);

// What content is resolved for.
struct GameTarget {
  std::string game_version;
  std::optional<std::string> loader_version;
  std::optional<std::string> java_version;  // the Java major version, e.g. "21"
  game::Loader loader = game::Loader::Vanilla;
  bool operator==(const GameTarget&) const = default;
};

// An id the game target provides by itself; no version: present, version
// not given.
struct EnvironmentId {
  std::string id;
  std::optional<std::string> version;
  bool operator==(const EnvironmentId&) const = default;
};

// "minecraft", "java", then the loader's ids.
std::vector<EnvironmentId> resolve_environment_ids(const GameTarget& target);

}  // namespace varu::content
