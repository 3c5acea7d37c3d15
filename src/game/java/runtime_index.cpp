/*
 * Turns the index document into nested maps and chooses one runtime from them. Reading is all or
 * nothing: an error deep inside is labelled with its element, component and platform on the way
 * out, and no partial index is returned. Choosing tries one lookup after another, and each
 * successful one goes through the same function, which takes the first entry of a list.
 */
#include "game/java/runtime_index.h"

#include "core/json/record.h"

namespace varu::game::java {

namespace json = core::json;

namespace {

// The field readers write into `e` by reference while `read_record` runs. The manifest is
// required, the version is not: without one the name stays empty.
json::Read<RuntimeEntry> read_entry(const json::Value& v) {
  RuntimeEntry e;
  VARU_TRY_VOID(json::read_record(
      v, {.name = "RuntimeEntry", .positional = false},
      {
          json::custom(
              "manifest",
              [&](const json::Value& m) {
                // A missing size leaves the default 0, while a missing SHA-1 or URL fails the
                // entry.
                return json::read_record(m, {.name = "ManifestRef", .positional = false},
                                         {json::required("sha1", e.manifest.sha1),
                                          json::field("size", e.manifest.size),
                                          json::required("url", e.manifest.url)});
              },
              true),
          json::custom("version",
                       [&](const json::Value& ver) {
                         return json::read_record(ver, {.name = "RuntimeVersion", .positional = false},
                                                  {json::field("name", e.version.name)});
                       }),
      }));
  return e;
}

}  // namespace

core::Result<RuntimeIndex> read_runtime_index(std::string_view bytes, std::string_view url) {
  return json::read_document(bytes, url, [](const json::Value& root) -> json::Read<RuntimeIndex> {
    auto platforms = root.object();
    if (!platforms) return std::unexpected(std::move(platforms).error());
    RuntimeIndex index;
    for (const auto& p : *platforms) {
      auto components = p.value().object();
      if (!components) return std::unexpected(std::move(components.error().in_member(p.key)));
      std::map<std::string, std::vector<RuntimeEntry>> by_component;
      for (const auto& c : *components) {
        auto elements = c.value().array();
        if (!elements) return std::unexpected(std::move(elements.error().in_member(c.key).in_member(p.key)));
        std::vector<RuntimeEntry> entries;
        for (const auto& el : *elements) {
          auto e = read_entry(el);
          // The elements before this one were all appended, so the list's size is the failing
          // element's index: 2 when the third one is bad. Labels are added from the inside
          // outwards.
          if (!e) return std::unexpected(std::move(e.error().in_element(entries.size()).in_member(c.key).in_member(p.key)));
          entries.push_back(std::move(*e));
        }
        // A plain insert would keep the first of two equal keys; this one lets the later list
        // replace it, even with an empty one.
        by_component.insert_or_assign(std::string(c.key), std::move(entries));
      }
      index.insert_or_assign(std::string(p.key), std::move(by_component));
    }
    return index;
  });
}

// An unlisted name gives no value, which differs from every wanted major, so `pick_runtime_entry`
// passes over it.
std::optional<std::uint32_t> component_java_major(std::string_view c) {
  if (c == "jre-legacy") return 8;
  if (c == "java-runtime-alpha") return 16;
  if (c == "java-runtime-beta" || c == "java-runtime-gamma" || c == "java-runtime-gamma-snapshot") return 17;
  if (c == "java-runtime-delta") return 21;
  if (c == "java-runtime-epsilon") return 25;
  return std::nullopt;
}

// A missing platform, a missing component and an empty list all give the same answer. The pick
// holds copies, so it can outlive the index.
std::optional<RuntimePick> find_runtime_entry(const RuntimeIndex& index, std::string_view platform,
                                              std::string_view component) {
  auto p = index.find(std::string(platform));
  if (p == index.end()) return std::nullopt;
  auto c = p->second.find(std::string(component));
  if (c == p->second.end() || c->second.empty()) return std::nullopt;
  const RuntimeEntry& first = c->second.front();
  return RuntimePick{p->first, c->first, first.manifest, first.version.name};
}

std::optional<RuntimePick> pick_runtime_entry(const RuntimeIndex& index, std::optional<std::string_view> platform,
                                              std::string_view component, std::uint32_t major) {
  if (!platform) return std::nullopt;
  const bool old_component =
      component == "jre-legacy" || component == "java-runtime-alpha" || component == "java-runtime-beta";
  // The result is returned even when it is empty: the arm64 lists are not consulted for these
  // components.
  if (old_component && *platform == "windows-arm64") return find_runtime_entry(index, "windows-x64", component);
  if (old_component && *platform == "mac-os-arm64") return find_runtime_entry(index, "mac-os", component);
  if (auto hit = find_runtime_entry(index, *platform, component)) return hit;
  if (auto p = index.find(std::string(*platform)); p != index.end()) {
    // The caller's `major` decides here, not the component's. For 17, "java-runtime-gamma" comes
    // before "java-runtime-gamma-snapshot", because a name sorts before longer ones that begin
    // with it.
    for (const auto& [name, entries] : p->second) {
      if (entries.empty() || component_java_major(name) != major) continue;
      return find_runtime_entry(index, *platform, name);
    }
  }
  // Gamma counts as 17, so a search for major 16 passes over it and it has to be named here.
  if (component == "java-runtime-alpha") return find_runtime_entry(index, *platform, "java-runtime-gamma");
  return std::nullopt;
}

}  // namespace varu::game::java
