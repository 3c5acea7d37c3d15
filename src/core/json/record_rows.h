// A request record's fields described once, as data: each field's key, kind
// and whether it must be given, in record order, bound to the member of the
// record it is read into. The record's reader reads from the description
// (`RecordRows::read`, on record.h's `read_record`: object or array form,
// its refusals); a surface that states the record to others takes its
// fields from `specs`, and a param whose value is such a record carries them
// (`ParamSpec::fields`, through the `field_specs` beside the record's type).
//
//   struct Console { std::string command; std::optional<std::uint64_t> quiet_ms; };
//   inline constexpr auto kConsoleRows = json::record_rows<Console>(
//       json::required_field<&Console::command>("command"), json::optional_field<&Console::quiet_ms>("quietMs"));
//   constexpr std::span<const json::ParamSpec> field_specs(std::type_identity<Console>) { return kConsoleRows.specs; }
//
// A member's kind comes from its type as in param_list.h; an optional field
// is read by record.h's `field` (it keeps the record's default when absent),
// a required one by `required`. A field read in a way of its own is a
// `custom_field` of a stated kind.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

#include "core/json/param_list.h"
#include "core/json/record.h"

namespace varu::core::json {

// One described field of `T`: its spec and how it is bound to a record.
template <class T>
struct FieldRow {
  ParamSpec spec;
  Field (*bind)(std::string_view key, T& out);
};

namespace internal {

template <auto Member, bool Required>
Field bind_member(std::string_view key, typename MemberOf<decltype(Member)>::Class& out) {
  if constexpr (Required) return required(key, out.*Member);
  else return field(key, out.*Member);
}

template <auto Member, bool Required>
constexpr FieldRow<typename MemberOf<decltype(Member)>::Class> member_row(std::string_view key) {
  using M = typename Unwrapped<typename MemberOf<decltype(Member)>::Type>::type;
  return {spec_of<M>(key, Required, std::nullopt), &bind_member<Member, Required>};
}

}  // namespace internal

template <auto Member>
constexpr auto required_field(std::string_view key) {
  return internal::member_row<Member, true>(key);
}

template <auto Member>
constexpr auto optional_field(std::string_view key) {
  return internal::member_row<Member, false>(key);
}

// A field of `kind` that `bind` reads in a way of its own (optional).
template <class T>
constexpr FieldRow<T> custom_field(std::string_view key, ParamKind kind, Field (*bind)(std::string_view, T&)) {
  return {{key, kind}, bind};
}

// A record's described fields, in record order.
template <class T, std::size_t N>
struct RecordRows {
  std::array<ParamSpec, N> specs;
  std::array<Field (*)(std::string_view, T&), N> binds;

  // The record read by its fields into a default `T`.
  Read<T> read(const Value& v, const RecordRules& rules) const {
    T out{};
    std::vector<Field> fields;
    fields.reserve(N);
    for (std::size_t i = 0; i < N; ++i) fields.push_back(binds[i](specs[i].key, out));
    VARU_TRY_VOID(read_record(v, rules, fields));
    return out;
  }
};

template <class T, class... Rows>
constexpr RecordRows<T, sizeof...(Rows)> record_rows(Rows... rows) {
  return {{rows.spec...}, {rows.bind...}};
}

}  // namespace varu::core::json
