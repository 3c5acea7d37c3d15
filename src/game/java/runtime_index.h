// Mojang's Java runtime index: per platform key, per runtime component, the
// published runtimes with a reference to each one's file manifest; the table
// of component Java majors, and the choice of one runtime for a platform and
// a game version's Java requirement.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace varu::game::java {

inline constexpr std::string_view kRuntimeIndexPath =
    "/v1/products/java-runtime/2ec0cc96c44e5a76b9c8b7c39df7210883d12871/all.json";

struct ManifestRef {
  std::string sha1;
  std::string url;
  std::uint64_t size = 0;
  bool operator==(const ManifestRef&) const = default;
};

struct RuntimeVersion {
  std::string name;
  bool operator==(const RuntimeVersion&) const = default;
};

struct RuntimeEntry {
  ManifestRef manifest;
  RuntimeVersion version;
  bool operator==(const RuntimeEntry&) const = default;
};

// Platform key -> component name -> entries in document order; both maps in
// byte order of their keys.
using RuntimeIndex = std::map<std::string, std::map<std::string, std::vector<RuntimeEntry>>>;

struct RuntimePick {
  std::string platform;   // the key whose list gave the entry
  std::string component;  // the component whose list gave the entry
  ManifestRef manifest;
  std::string version_name;
  bool operator==(const RuntimePick&) const = default;
};

// Reads the index document; any misfit fails the whole of it with `Json`
// whose context is `url`. Repeated platform or component keys: the last wins.
core::Result<RuntimeIndex> read_runtime_index(std::string_view bytes, std::string_view url);

// jre-legacy 8, alpha 16, beta/gamma/gamma-snapshot 17, delta 21, epsilon 25;
// exact names only.
std::optional<std::uint32_t> component_java_major(std::string_view component);

// The first entry of `component` under `platform`, or none.
std::optional<RuntimePick> find_runtime_entry(const RuntimeIndex& index, std::string_view platform,
                                              std::string_view component);

// The runtime for a platform and a requirement: the arm64 platforms take
// jre-legacy/alpha/beta from their x64 keys (and only there); else the
// component itself; else the first non-empty component of the wanted major
// in key order; else, for java-runtime-alpha, java-runtime-gamma.
std::optional<RuntimePick> pick_runtime_entry(const RuntimeIndex& index, std::optional<std::string_view> platform,
                                              std::string_view component, std::uint32_t major);

}  // namespace varu::game::java
