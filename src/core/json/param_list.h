// A method's params described once, as data: each param's key, kind and
// whether it must be given, in the order the method reads them, bound to
// the member of the method's params struct it is read into. The surface that
// serves the method reads its params from the description (`ParamList::read`,
// on params.h's vocabulary); a surface that forwards the method, or states
// its params to others, takes the same keys and kinds from `specs`.
//
//   struct Stop { std::optional<std::uint64_t> timeout_secs; std::string server_id; bool force = false; };
//   constexpr auto kStop = json::param_list<Stop>(json::optional_param<&Stop::timeout_secs>("timeoutSecs"),
//                                                 json::required_param<&Stop::server_id>("serverId"),
//                                                 json::optional_param<&Stop::force>("force"));
//
// A member's type gives its kind and its reading:
//
//   std::string          Text    `required<std::string>` / `optional<std::string>`
//   bool                 Flag    `required<bool>` / `flag` (false when absent)
//   std::uint64_t        Count   `required<std::uint64_t>` / `optional<std::uint64_t>`
//                                (record fields: any integer type)
//   vector<std::string>  Texts   the list of strings
//   an enumeration       Choice  its `Reader<T>`; its words from `choice_names(E)`,
//                                declared beside the enumeration
//   Value, ordered_json  Value   the JSON value as given (`required_value` / `optional_json`)
//   any other type       Record  its `Reader<T>`; its fields where it is described
//
// An optional param leaves its member as the struct's default when absent; a
// `std::optional<T>` member holds none then. The first refused param ends
// the reading, with params.h's refusals.
//
// A method whose params are forwarded in another order than it reads them
// (the window's commands read and send their arguments in positional
// order) gives each param its place in that order as a second argument;
// `forwarding_order` lists them so:
//
//   constexpr auto kDeploy = json::param_list<Deploy>(json::optional_param<&Deploy::build>("build", 2),
//                                                     json::required_param<&Deploy::server_id>("serverId", 0),
//                                                     json::required_param<&Deploy::project_id>("projectId", 1));
#pragma once

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/json/document.h"
#include "core/json/params.h"

namespace varu::core::json {

enum class ParamKind { Text, Flag, Count, Texts, Choice, Value, Record };

struct ParamSpec {
  std::string_view key;
  ParamKind kind;
  bool required = false;
  // Its place among the params forwarded positionally; none where they go
  // in reading order. Either every param of a method has one or none does.
  std::optional<std::uint8_t> position = std::nullopt;
  // A record's described fields (record_rows.h); empty for other kinds and
  // for a record without a description.
  std::span<const ParamSpec> fields = {};
  // A choice's words, in the enumeration's order; empty for other kinds.
  std::span<const std::string_view> words = {};
};

// A record type whose fields record_rows.h describes states them beside
// its type, in its own namespace, found by argument-dependent lookup:
//   constexpr std::span<const json::ParamSpec> field_specs(std::type_identity<Console>) {
//     return kConsoleRows.specs;
//   }

// `specs` in the order a forwarding surface reads and sends them: by their
// positions, else as given.
inline std::vector<ParamSpec> forwarding_order(std::span<const ParamSpec> specs) {
  std::vector<ParamSpec> out(specs.begin(), specs.end());
  std::stable_sort(out.begin(), out.end(), [](const ParamSpec& a, const ParamSpec& b) {
    return a.position.value_or(0) < b.position.value_or(0);
  });
  return out;
}

namespace internal {

template <class M>
struct MemberOf;
template <class C, class T>
struct MemberOf<T C::*> {
  using Class = C;
  using Type = T;
};

template <class T>
struct Unwrapped {
  using type = T;
  static constexpr bool optional = false;
};
template <class T>
struct Unwrapped<std::optional<T>> {
  using type = T;
  static constexpr bool optional = true;
};

template <class T>
constexpr ParamKind kind_of() {
  if constexpr (std::is_same_v<T, std::string>) return ParamKind::Text;
  else if constexpr (std::is_same_v<T, bool>) return ParamKind::Flag;
  else if constexpr (std::is_integral_v<T>) return ParamKind::Count;
  else if constexpr (std::is_same_v<T, std::vector<std::string>>) return ParamKind::Texts;
  else if constexpr (std::is_enum_v<T>) return ParamKind::Choice;
  else if constexpr (std::is_same_v<T, Value> || std::is_same_v<T, ordered_json>) return ParamKind::Value;
  else return ParamKind::Record;
}

// The words of a choice: every enumeration read as a param names them with
// a `choice_names(E)` found beside it, so a forwarding surface can state them.
template <class T>
constexpr std::span<const std::string_view> words_of() {
  if constexpr (std::is_enum_v<T>) {
    static_assert(requires { choice_names(T{}); }, "declare choice_names(E) beside the enumeration");
    return choice_names(T{});
  } else {
    return {};
  }
}

// The described fields of a record of type `T`; none for other kinds and
// for a record without `field_specs`.
template <class T>
constexpr std::span<const ParamSpec> fields_of() {
  if constexpr (requires { field_specs(std::type_identity<T>{}); }) {
    return field_specs(std::type_identity<T>{});
  } else {
    return {};
  }
}

// The spec of a param or record field of type `T`.
template <class T>
constexpr ParamSpec spec_of(std::string_view key, bool required, std::optional<std::uint8_t> position) {
  return {key, kind_of<T>(), required, position, fields_of<T>(), words_of<T>()};
}

template <auto Member, bool Required>
Status read_member(const ParamReader& p, std::string_view key, typename MemberOf<decltype(Member)>::Class& out) {
  using M = typename MemberOf<decltype(Member)>::Type;
  auto& slot = out.*Member;
  if constexpr (Unwrapped<M>::optional) {
    static_assert(!Required, "a required param isn't read into an optional member");
    slot = VARU_TRY(p.optional<typename Unwrapped<M>::type>(key));
  } else if constexpr (std::is_same_v<M, Value>) {
    static_assert(Required, "an optional JSON value is read into an ordered_json");
    slot = VARU_TRY(p.required_value(key));
  } else if constexpr (std::is_same_v<M, ordered_json>) {
    static_assert(!Required, "a required JSON value is read into a Value");
    if (auto v = VARU_TRY(p.optional_json(key))) slot = std::move(*v);
  } else if constexpr (Required) {
    slot = VARU_TRY(p.required<M>(key));
  } else if constexpr (std::is_same_v<M, bool>) {
    slot = VARU_TRY(p.flag(key));
  } else {
    if (auto v = VARU_TRY(p.optional<M>(key))) slot = std::move(*v);
  }
  return {};
}

}  // namespace internal

// One described param of `Args`: its spec and the reading of its member.
template <class Args>
struct ParamField {
  ParamSpec spec;
  Status (*read)(const ParamReader&, std::string_view, Args&);
};

template <auto Member>
constexpr ParamField<typename internal::MemberOf<decltype(Member)>::Class> required_param(
    std::string_view key, std::optional<std::uint8_t> position = std::nullopt) {
  using M = typename internal::MemberOf<decltype(Member)>::Type;
  using T = typename internal::Unwrapped<M>::type;
  return {internal::spec_of<T>(key, true, position), &internal::read_member<Member, true>};
}

template <auto Member>
constexpr ParamField<typename internal::MemberOf<decltype(Member)>::Class> optional_param(
    std::string_view key, std::optional<std::uint8_t> position = std::nullopt) {
  using M = typename internal::MemberOf<decltype(Member)>::Type;
  using T = typename internal::Unwrapped<M>::type;
  return {internal::spec_of<T>(key, false, position), &internal::read_member<Member, false>};
}

// A method's described params, in reading order.
template <class Args, std::size_t N>
struct ParamList {
  std::array<ParamSpec, N> specs;
  std::array<Status (*)(const ParamReader&, std::string_view, Args&), N> reads;

  // Every param read in order into a default `Args`.
  Result<Args> read(const ParamReader& p) const {
    Args out{};
    for (std::size_t i = 0; i < N; ++i) VARU_TRY_VOID(reads[i](p, specs[i].key, out));
    return out;
  }
};

template <class Args, class... Fields>
constexpr ParamList<Args, sizeof...(Fields)> param_list(Fields... fields) {
  return {{fields.spec...}, {fields.read...}};
}

}  // namespace varu::core::json
