// Describing a command's arguments (`CommandCall::params`): the params read
// by a reader of their own, and the arguments many commands share.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/json/document.h"
#include "core/json/param_list.h"
#include "core/json/params.h"

namespace varu::app {

// A param's JSON value as it is given, null included (for a param its
// command checks itself, like a patch or a form).
inline core::json::Read<core::json::Value> any_value(const core::json::Value& v) { return v; }

// The value a reader function (`core::json::Read<T>(const Value&)`) gives.
template <auto read>
using ReadValue = typename std::invoke_result_t<decltype(read), const core::json::Value&>::value_type;

// A described param read by a reader function of its own (`read` takes a
// `core::json::Value` and gives `core::json::Read<T>`), stated as `kind`
// (with a choice's `words`). Required, it is read as `call.record` reads
// it, null included; optional, a missing member or null leaves the member
// as it is.
template <auto Member, auto read, bool Required = true>
constexpr core::json::ParamField<typename core::json::internal::MemberOf<decltype(Member)>::Class> read_param(
    std::string_view key, core::json::ParamKind kind = core::json::ParamKind::Record,
    std::span<const std::string_view> words = {}) {
  using Args = typename core::json::internal::MemberOf<decltype(Member)>::Class;
  return {core::json::ParamSpec{key, kind, Required, std::nullopt, {}, words},
          [](const core::json::ParamReader& p, std::string_view k, Args& out) -> core::Status {
            auto v = p.params() ? p.params()->find(k) : std::nullopt;
            if (!Required && v && v->is_null()) v.reset();
            if (!v) {
              if (Required) return std::unexpected(core::json::param_required(k));
              return {};
            }
            auto value = read(*v);
            if (!value) return std::unexpected(core::json::param_invalid(k, value.error()));
            out.*Member = std::move(*value);
            return {};
          }};
}

// A command given only its instance.
struct InstanceArgs {
  std::string instance_id;
};
inline constexpr auto kInstanceParams =
    core::json::param_list<InstanceArgs>(core::json::required_param<&InstanceArgs::instance_id>("instanceId"));

// A command given only a launcher account.
struct AccountArgs {
  std::string account_id;
};
inline constexpr auto kAccountParams =
    core::json::param_list<AccountArgs>(core::json::required_param<&AccountArgs::account_id>("accountId"));

}  // namespace varu::app
