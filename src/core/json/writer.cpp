/*
 * Turns nlohmann values into text with `dump` and sorts object keys in place. The compact and
 * pretty writers share one helper that catches nlohmann's exception and gives it back as a `Json`
 * error. The canonical writer goes through a sorted `Document` copy and replaces malformed bytes
 * instead of failing, so it needs no context.
 */
#include "core/json/writer.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace varu::core::json {

namespace {

Result<std::string> dump(const ordered_json& value, int indent, std::string_view context) {
  try {
    return value.dump(indent, ' ', /*ensure_ascii=*/false, ordered_json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& ex) {
    // nlohmann prefixes its texts with "[json.exception.<kind>.<id>] ".
    std::string_view what = ex.what();
    // "[json.exception.type_error.316] invalid UTF-8 byte" is cut to "invalid UTF-8 byte"; a text
    // without the prefix stays whole.
    if (auto end = what.find("] "); what.starts_with("[json.exception.") && end != std::string_view::npos) {
      what.remove_prefix(end + 2);
    }
    return fail(CoreError::json(std::string(context), std::string(what)));
  }
}

}  // namespace

Result<std::string> write_compact(const ordered_json& value, std::string_view context) {
  // An indent of -1 is nlohmann's one-line form; 0 would still break lines.
  return dump(value, -1, context);
}

Result<std::string> write_pretty(const ordered_json& value, std::string_view context) {
  return dump(value, 2, context);
}

std::string write_canonical(const Value& value, std::initializer_list<std::string_view> omit) {
  const Document sorted = Document::sorted(value);
  const Value root = sorted.root();
  // Building a generic value can only fail on a repeated key, and the sorted
  // copy has none.
  ordered_json out;
  // Keys are compared at the top level only: omitting "b" from {"b":1,"a":{"b":2}} leaves
  // {"a":{"b":2}}.
  if (root.is_object() && omit.size() > 0) {
    out = ordered_json::object();
    const Members members = *root.members();
    for (const Member m : members) {
      if (std::find(omit.begin(), omit.end(), m.key) == omit.end())
        out[std::string(m.key)] = m.value().to_json(Duplicates::LastWins).value_or(nullptr);
    }
  } else {
    out = root.to_json(Duplicates::LastWins).value_or(nullptr);
  }
  return out.dump(-1, ' ', /*ensure_ascii=*/false, ordered_json::error_handler_t::replace);
}

void sort_keys(ordered_json& value) {
  if (value.is_array()) {
    for (auto& item : value) sort_keys(item);
    return;
  }
  if (!value.is_object()) return;
  auto& object = value.get_ref<ordered_json::object_t&>();
  // Runs before the sorted check below, whose early return would otherwise leave nested objects of
  // an ordered parent unsorted.
  for (auto& member : object) sort_keys(member.second);
  using Member = ordered_json::object_t::value_type;
  const auto by_key = [](const Member& a, const Member& b) { return a.first < b.first; };
  if (std::is_sorted(object.begin(), object.end(), by_key)) return;
  // The keys are const in place: move the values into a sorted copy.
  std::vector<Member*> order;
  order.reserve(object.size());
  for (auto& member : object) order.push_back(&member);
  std::sort(order.begin(), order.end(), [](const Member* a, const Member* b) { return a->first < b->first; });
  ordered_json::object_t sorted;
  sorted.reserve(object.size());
  // Each key is copied and its value moved; `order` points into `object`, which must not grow or
  // shrink until the swap.
  for (Member* member : order) sorted.emplace_back(member->first, std::move(member->second));
  object.swap(sorted);
}

}  // namespace varu::core::json
