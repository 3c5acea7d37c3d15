// Fuzz target: the JSON record reader, over outside text. Parses, reads a
// record of every field kind, walks the value as the generic readers do,
// and checks that a value which reads is written as JSON that reads again.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/document.h"
#include "core/json/record.h"

namespace json = varu::core::json;

namespace {

struct Inner {
  std::uint32_t width = 0;
  std::optional<std::string> name;
};

struct Outer {
  std::string id;
  std::uint64_t size = 0;
  std::int32_t delta = 0;
  bool flag = false;
  double ratio = 0;
  std::optional<std::vector<std::string>> tags;
  std::vector<Inner> items;
  std::size_t kind = 0;
};

}  // namespace

template <>
struct varu::core::json::Reader<Inner> {
  static json::Read<Inner> read(const json::Value& v) {
    Inner r;
    VARU_TRY_VOID(json::read_record(v, {.name = "Inner", .repeated = json::RepeatedFields::LastWins},
                                    {json::required("width", r.width), json::field("name", r.name)}));
    return r;
  }
};

namespace {

json::Read<Outer> read_outer(const json::Value& v) {
  Outer o;
  VARU_TRY_VOID(json::read_record(
      v, {.name = "Outer", .unknown = json::UnknownFields::Refuse},
      {json::required("id", o.id), json::field("size", o.size), json::field("delta", o.delta),
       json::field("flag", o.flag), json::field("ratio", o.ratio), json::field("tags", o.tags),
       json::field("items", o.items), json::custom("kind", [&o](const json::Value& k) -> json::ReadStatus {
         auto index = json::read_variant(k, {"release", "snapshot", "old_beta"});
         if (!index) return std::unexpected(std::move(index).error());
         o.kind = *index;
         return {};
       })}));
  return o;
}

// Every value below `v`, read with the generic accessors.
void walk(const json::Value& v, int depth) {
  if (depth > 64) return;
  (void)v.describe();
  (void)v.find("id");
  if (auto members = v.object()) {
    for (const auto& m : *members) walk(m.value(), depth + 1);
  } else if (auto elements = v.array()) {
    for (const auto& e : *elements) walk(e, depth + 1);
  } else {
    (void)v.string();
    (void)v.f64();
    (void)v.integer<std::int64_t>();
    (void)v.integer<std::uint8_t>();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = json::Document::parse(text, {.max_depth = 64});
  if (!doc) {
    (void)doc.error().detail();
    (void)doc.error().text_without_content();
    return 0;
  }
  const json::Value root = doc->root();
  walk(root, 0);
  (void)root.has_duplicate_keys();
  auto generic = root.to_json(json::Duplicates::LastWins);
  (void)json::Document::sorted(root).root().describe();
  (void)json::Document::last_wins(root).root().describe();
  if (auto outer = read_outer(root); !outer) (void)outer.error().detail();
  // What reads as a generic value is written as JSON our parser reads.
  if (generic) {
    const std::string written = generic->dump();
    if (!json::Document::parse(written, {.max_depth = 128})) __builtin_trap();
  }
  return 0;
}
