#include "game/java/runtime_store.h"

#include <unistd.h>

#include <fmt/format.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/ascii.h"
#include "core/json/record.h"
#include "core/json/record_fields.h"
#include "core/json/writer.h"
#include "core/security/text_rules.h"
#include "core/util/fs.h"
#include "core/util/path_name.h"
#include "core/util/utf8.h"

namespace varu::game::java {

namespace fs = std::filesystem;
namespace json = core::json;

namespace {

constexpr const char* kTarget = "varu_game::java::store";

template <class Self>
json::FieldsFor<Self> marker_fields(Self& m) {
  namespace rows = json::rows;
  return {
      rows::field("component", m.component),
      rows::field("platform", m.platform),
      rows::field("version_name", m.version_name),
      rows::field("manifest_sha1", m.manifest_sha1),
      rows::field("installed_at", m.installed_at),
      rows::field("vendor", m.vendor),
      rows::field("release_name", m.release_name),
      rows::field("checksum", m.checksum),
      rows::field("major", m.major),
      rows::field("arch", m.arch),
  };
}

}  // namespace

core::Result<std::string> runtime_marker_json(const RuntimeMarker& m) {
  return json::write_pretty(marker_fields(m).write(), "runtime marker");
}

std::optional<RuntimeMarker> read_runtime_marker(const fs::path& folder) {
  auto text = core::read_file_or_warn(folder / kMarkerFile, kTarget);
  if (!text) return std::nullopt;
  auto r = json::read_document(*text, "runtime marker", [](const json::Value& v) -> json::Read<RuntimeMarker> {
    RuntimeMarker m;
    VARU_TRY_VOID(marker_fields(m).read(v, {.name = "RuntimeMarker", .positional = false}));
    return m;
  });
  if (!r) return std::nullopt;
  return std::move(*r);
}

std::optional<fs::path> path_below(const fs::path& root, const fs::path& path) {
  auto r = root.begin(), p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *r != *p) return std::nullopt;
  }
  fs::path rest;
  for (; p != path.end(); ++p) rest /= *p;
  return rest;
}

bool same_checksum(const std::optional<std::string>& a, const std::optional<std::string>& b) { return a == b; }

std::optional<std::string> runtime_name_of(const fs::path& path) {
  auto name = core::last_normal_name(path);
  if (!name || !core::utf8_valid(*name)) return std::nullopt;
  return std::string(name->substr(0, name->find('@')));
}

fs::path java_binary_in(const fs::path& folder) { return folder / "bin" / "java"; }

std::string runtime_tag(std::string_view digest) {
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < digest.size() && chars < 12; ++chars) {
    auto step = core::utf8_decode_at(digest, i);
    out.append(digest.substr(i, step.length));
    i += step.length;
  }
  return base::lower_ascii(out);
}

fs::path runtime_dir_for(const core::Paths& paths, std::string_view name, std::string_view tag) {
  return paths.java_root() / core::safe_path_segment(fmt::format("{}@{}", name, tag));
}

fs::path staging_dir_for(const core::Paths& paths, std::string_view name, std::string_view tag) {
  // Named after the runtime folder, so a name or tag that isn't a safe
  // file name can't lead it out of the store either.
  return paths.java_root() / (".staging-" + runtime_dir_for(paths, name, tag).filename().string());
}

std::string adoptium_runtime_name(std::uint32_t major, std::string_view arch) {
  return fmt::format("adoptium-{}-{}", major, arch);
}

std::string arch_of_platform(std::string_view key) {
  if (key == "linux-i386" || key == "windows-x86") return "x86";
  if (key == "mac-os-arm64" || key == "windows-arm64") return "arm64";
  return "x86_64";
}

core::Status write_current_pointer(const fs::path& folder) {
  auto name = runtime_name_of(folder);
  auto file_name = core::last_normal_name(folder);
  fs::path parent = folder.parent_path();
  if (!name || !file_name || parent.empty()) return {};
  return core::write_atomic(parent / (*name + ".current"), *file_name);
}

std::optional<fs::path> current_runtime_dir(const core::Paths& paths, std::string_view name) {
  fs::path store = paths.java_root();
  if (auto text = core::read_file_or_warn(store / core::safe_path_segment(std::string(name) + ".current"), kTarget);
      text && core::utf8_valid(*text)) {
    fs::path candidate = store / core::safe_path_segment(core::security::trim_unicode(*text));
    if (runtime_name_of(candidate) == name && read_runtime_marker(candidate)) return candidate;
  }
  fs::path plain = store / core::safe_path_segment(name);
  if (read_runtime_marker(plain)) return plain;
  return std::nullopt;
}

std::optional<RuntimeMarker> current_runtime_marker(const core::Paths& paths, std::string_view name) {
  auto dir = current_runtime_dir(paths, name);
  if (!dir) return std::nullopt;
  return read_runtime_marker(*dir);
}

std::optional<fs::path> current_runtime_java(const core::Paths& paths, std::string_view name) {
  auto dir = current_runtime_dir(paths, name);
  if (!dir) return std::nullopt;
  fs::path java = java_binary_in(*dir);
  std::error_code ec;
  if (!fs::exists(java, ec)) return std::nullopt;
  return java;
}

fs::path resolve_current_java(const core::Paths& paths, const fs::path& java) {
  auto rest = path_below(paths.java_root(), java);
  if (!rest || rest->empty()) return java;
  fs::path first = *rest->begin();
  auto name = runtime_name_of(first);
  if (!name) return java;
  auto current = current_runtime_dir(paths, *name);
  if (!current) return java;
  fs::path out = *current;
  for (auto it = std::next(rest->begin()); it != rest->end(); ++it) out /= *it;
  return out;
}

fs::path stable_java_path(const core::Paths& paths, const fs::path& java) {
  fs::path store = paths.java_root();
  auto rest = path_below(store, java);
  if (!rest || rest->empty()) return java;
  auto name = runtime_name_of(*rest->begin());
  if (!name || name->starts_with('.')) return java;
  fs::path out = store / *name;
  for (auto it = std::next(rest->begin()); it != rest->end(); ++it) out /= *it;
  return out;
}

std::optional<std::pair<fs::path, bool>> find_installed_mojang_runtime(const core::Paths& paths,
                                                                        std::string_view component,
                                                                        std::string_view manifest_sha1,
                                                                        std::string_view platform,
                                                                        const fs::path& target) {
  auto matches = [&](const fs::path& dir) {
    auto m = read_runtime_marker(dir);
    return m && m->manifest_sha1 == manifest_sha1 && m->platform == platform;
  };
  if (auto current = current_runtime_dir(paths, component); current && matches(*current)) {
    return std::pair{*current, true};
  }
  if (matches(target)) return std::pair{target, false};
  return std::nullopt;
}

std::optional<fs::path> find_installed_adoptium_runtime(const core::Paths& paths, std::string_view name,
                                                        std::string_view release_name) {
  auto current = current_runtime_dir(paths, name);
  if (!current) return std::nullopt;
  auto m = read_runtime_marker(*current);
  if (!m || !m->release_name || *m->release_name != release_name) return std::nullopt;
  return current;
}

core::Status move_aside_old(const fs::path& fresh, const fs::path& folder) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(folder, ec))) {
    fs::rename(fresh, folder, ec);
    if (ec) return core::fail(core::CoreError::io(folder, ec));
    return {};
  }
  auto name = core::last_normal_name(folder);
  fs::path aside = folder.parent_path() /
                   fmt::format(".old-{}-{}", core::utf8_lossy(name ? *name : std::string_view()), ::getpid());
  fs::remove_all(aside, ec);
  fs::rename(folder, aside, ec);
  if (ec) return core::fail(core::CoreError::io(folder, ec));
  fs::rename(fresh, folder, ec);
  if (ec) {
    std::error_code back;
    fs::rename(aside, folder, back);
    return core::fail(core::CoreError::io(folder, ec));
  }
  fs::remove_all(aside, ec);
  return {};
}

core::Status commit_runtime_folder(const fs::path& staging, const fs::path& folder,
                                   const std::function<bool(const RuntimeMarker&)>& accept) {
  std::error_code ec;
  fs::rename(staging, folder, ec);
  if (!ec) return {};
  if (auto m = read_runtime_marker(folder); m && accept(*m)) {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    return {};
  }
  std::error_code look;
  if (!fs::exists(fs::symlink_status(folder, look))) return core::fail(core::CoreError::io(folder, ec));
  return move_aside_old(staging, folder);
}

}  // namespace varu::game::java
