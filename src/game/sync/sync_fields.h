// The rows of the sync categories and groups, which the configuration file
// and the status answer both write (core/json/record_fields.h).
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <type_traits>

#include "core/json/record_fields.h"
#include "game/sync/sync_status.h"

namespace varu::game::sync {

template <class Self>
core::json::FieldsFor<Self> sync_categories_fields(Self& c) {
  namespace rows = core::json::rows;
  return {rows::field("options", c.options), rows::field("servers", c.servers),
          rows::field("commandHistory", c.command_history), rows::field("hotbars", c.hotbars)};
}

template <class Self>
core::json::FieldsFor<Self> sync_groups_fields(Self& g) {
  namespace rows = core::json::rows;
  return {rows::field("video", g.video), rows::field("controls", g.controls),
          rows::field("audio", g.audio), rows::field("accessibility", g.accessibility),
          rows::field("chat", g.chat),   rows::field("other", g.other)};
}

namespace internal {

// A nested record read over the values it holds (a key left out keeps its
// value) and written whole by the rows `describe` gives.
template <class Member, class Describe>
core::json::RowFor<Member> nested_row(std::string_view key, Member& member, std::string_view name, Describe describe) {
  using Plain = std::remove_const_t<Member>;
  return core::json::rows::custom(
      key, member,
      [name, describe](const core::json::Value& v, Plain& out) { return describe(out).read(v, {.name = name}); },
      [key, describe](nlohmann::ordered_json& o, const Plain& value) {
        o[std::string(key)] = describe(value).write();
      });
}

}  // namespace internal

template <class Categories>
core::json::RowFor<Categories> sync_categories_row(Categories& c) {
  return internal::nested_row("categories", c, "Categories", [](auto& m) { return sync_categories_fields(m); });
}

template <class Groups>
core::json::RowFor<Groups> sync_groups_row(Groups& g) {
  return internal::nested_row("groups", g, "Groups", [](auto& m) { return sync_groups_fields(m); });
}

}  // namespace varu::game::sync
