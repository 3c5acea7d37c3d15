// One reason why content doesn't fit or load together, with the names,
// versions and requirements that make it concrete: its English sentence,
// its JSON form for the front end (tagged by "code"), and equality, so lists
// of reasons keep no repeats.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "content/resolve/predicates.h"
#include "core/json/mod_reference.h"
#include "game/loader.h"

namespace varu::content {

// How a mod is named in a reason.
using Party = core::json::NameVersion;

// The payload of `breaks` and `conflicts`.
struct Clash {
  Party mod;
  Party other;
  Need needs = need::Any{};  // what `mod` would take of `other` instead
  std::optional<std::string> module;  // the needed piece, when it isn't `other`
  Need refused = need::Any{};         // the versions of `other` that `mod` refuses
  bool operator==(const Clash&) const = default;
};

struct Why;

// An owned, deep-copied nested reason.
class WhyBox {
 public:
  explicit WhyBox(Why why);
  WhyBox(const WhyBox& other);
  WhyBox(WhyBox&&) noexcept = default;
  WhyBox& operator=(const WhyBox& other);
  WhyBox& operator=(WhyBox&&) noexcept = default;
  ~WhyBox();
  const Why& operator*() const { return *ptr_; }
  const Why* operator->() const { return ptr_.get(); }
  bool operator==(const WhyBox& other) const;

 private:
  std::unique_ptr<Why> ptr_;
};

namespace why {
struct Breaks {
  Clash clash;
  bool operator==(const Breaks&) const = default;
};
struct Conflicts {
  Clash clash;
  bool operator==(const Conflicts&) const = default;
};
struct Needs {
  Party mod;
  std::string dependency;
  Need range = need::Any{};
  std::optional<std::string> found;
  bool operator==(const Needs&) const = default;
};
struct NeedsTurnedOff {
  Party mod;
  std::string dependency;
  bool operator==(const NeedsTurnedOff&) const = default;
};
struct NeedsUnavailable {
  Party mod;
  std::string dependency;
  std::string minecraft;
  game::Loader loader = game::Loader::Vanilla;
  bool operator==(const NeedsUnavailable&) const = default;
};
struct NeedsUnfit {
  Party mod;
  std::string dependency;
  std::optional<WhyBox> because;
  bool operator==(const NeedsUnfit&) const = default;
};
struct Incompatible {
  Party mod;
  Party other;
  bool operator==(const Incompatible&) const = default;
};
struct Duplicate {
  Party mod;
  std::string other;
  bool operator==(const Duplicate&) const = default;
};
struct SameMod {
  std::string mod;
  std::string other;
  std::string id;
  bool operator==(const SameMod&) const = default;
};
struct PackDropped {
  Party mod;
  std::string dependency;
  bool operator==(const PackDropped&) const = default;
};
struct NoVersion {
  std::optional<std::string> mod;
  std::string minecraft;
  game::Loader loader = game::Loader::Vanilla;
  bool operator==(const NoVersion&) const = default;
};
struct NoRelease {
  std::string minecraft;
  game::Loader loader = game::Loader::Vanilla;
  bool operator==(const NoRelease&) const = default;
};
struct DoesntFit {
  bool operator==(const DoesntFit&) const = default;
};
struct NoLoader {
  std::string minecraft;
  bool operator==(const NoLoader&) const = default;
};
struct NotMadeFor {
  game::Loader loader = game::Loader::Vanilla;
  bool operator==(const NotMadeFor&) const = default;
};
}  // namespace why

struct Why {
  using Value = std::variant<why::Breaks, why::Conflicts, why::Needs, why::NeedsTurnedOff, why::NeedsUnavailable,
                             why::NeedsUnfit, why::Incompatible, why::Duplicate, why::SameMod, why::PackDropped,
                             why::NoVersion, why::NoRelease, why::DoesntFit, why::NoLoader, why::NotMadeFor>;
  Value value;

  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, Why>)
  Why(T v)  // every kind converts to its reason
      : value(std::move(v)) {}
  bool operator==(const Why&) const = default;
};

// "Name" or "Name version".
std::string party_text(const Party& p);
// The reason's one sentence, ending with a full stop.
std::string why_text(const Why& w);
// {"code": kind, then the kind's fields as far as present}.
nlohmann::ordered_json why_json(const Why& w);
// The kind's "code".
std::string_view why_code(const Why& w);

bool why_list_contains(const std::vector<Why>& list, const Why& w);
// Appends `w` unless an equal reason is already listed; true when added.
bool why_list_add(std::vector<Why>& list, Why w);

}  // namespace varu::content
