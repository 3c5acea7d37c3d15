/*
 * Finds out which plugin a jar holds by reading its descriptor, and uses that name, not the file
 * name, to replace older builds. Listing opens each candidate jar in a folder, and installing
 * relies on that listing to find jars of the same plugin. Installing lists first, then puts the
 * new jar in place and removes the old ones last, so a failed copy or rename leaves the old jars
 * where they were.
 */
#include "dev/records/plugin_jars.h"

#include <algorithm>
#include <system_error>

#include "base/ascii.h"
#include "content/util/zip_archive.h"
#include "core/json/document.h"
#include "dev/records/yaml_value.h"

namespace varu::dev {

namespace {

// The `name` of a YAML descriptor; a number or boolean as its text.
std::optional<std::string> yaml_name(const std::string& bytes, std::string_view descriptor) {
  auto root = read_yaml_value(bytes, descriptor);
  if (!root || !root->is_object()) return std::nullopt;
  const auto name = root->find("name");
  if (name == root->end() || name->is_null() || name->is_structured()) return std::nullopt;
  if (name->is_string()) return name->get<std::string>();
  if (name->is_boolean()) return std::string(name->get<bool>() ? "true" : "false");
  // Only numbers get here, so `name: 42` gives "42".
  return name->dump();
}

std::optional<std::string> json_name(const std::string& bytes) {
  auto doc = core::json::Document::parse(bytes);
  if (!doc) return std::nullopt;
  // A `name` that is absent or not a string falls through to `id`, so {"id":"delta"} gives
  // "delta".
  for (std::string_view key : {"name", "id"}) {
    auto value = doc->root().find(key);
    if (!value || !value->is_string()) continue;
    if (auto text = value->string()) return std::move(*text);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> plugin_name_of_jar(const std::filesystem::path& jar) {
  auto archive = content::open_archive(jar);
  if (!archive) return std::nullopt;
  // Order matters: a jar with both YAML descriptors takes its name from paper-plugin.yml. One that
  // is present but yields no name doesn't end the search.
  for (std::string_view descriptor : {"paper-plugin.yml", "plugin.yml", "velocity-plugin.json", "fabric.mod.json"}) {
    auto bytes = content::meta_icon_bytes(*archive, descriptor, content::kMetaFileLimit);
    if (!bytes) continue;
    auto name = descriptor.ends_with(".yml") ? yaml_name(*bytes, descriptor) : json_name(*bytes);
    if (name) return name;
  }
  return std::nullopt;
}

std::vector<PluginJar> list_plugin_jars(const std::filesystem::path& folder) {
  std::vector<PluginJar> jars;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  // An error on opening the folder skips the loop, and one while advancing ends it with the jars
  // found so far.
  for (; !ec && it != end; it.increment(ec)) {
    const std::string file_name = it->path().filename().string();
    if (!file_name.ends_with(".jar") || file_name.starts_with(".")) continue;
    // Kept apart from `ec`, so an entry whose type can't be read is skipped without ending the
    // listing.
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    auto name = plugin_name_of_jar(it->path());
    if (!name) continue;
    jars.push_back({file_name, it->path(), std::move(*name)});
  }
  std::ranges::sort(jars, {}, &PluginJar::file_name);
  return jars;
}

core::Result<std::optional<std::string>> install_plugin_jar(const std::filesystem::path& plugins_dir,
                                                            const std::filesystem::path& jar,
                                                            std::string_view plugin_name) {
  std::error_code ec;
  std::filesystem::create_directories(plugins_dir, ec);
  if (ec) return core::fail(core::CoreError::io(plugins_dir, ec));

  std::string file_name = jar.filename().string();
  if (file_name.empty()) file_name = "plugin.jar";
  const auto target = plugins_dir / file_name;

  std::vector<PluginJar> same;
  // Must run before the copy, or the new jar would be counted among those it replaces.
  for (auto& listed : list_plugin_jars(plugins_dir))
    if (base::equal_ignoring_ascii_case(listed.plugin_name, plugin_name)) same.push_back(std::move(listed));

  // The leading dot and the ending keep a half-written copy out of `list_plugin_jars`. Being in
  // the same folder lets the rename replace the target in one step.
  const auto temp = plugins_dir / ("." + file_name + ".varu-tmp");
  std::filesystem::copy_file(jar, temp, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return core::fail(core::CoreError::io(temp, ec));
  std::filesystem::rename(temp, target, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return core::fail(core::CoreError::io(target, ec));
  }

  for (const auto& old : same) {
    // When the file name was reused, this path now holds the new jar and must stay.
    if (old.path == target) continue;
    std::filesystem::remove(old.path, ec);
    if (ec) return core::fail(core::CoreError::io(old.path, ec));
  }
  if (same.empty()) return std::optional<std::string>();
  // The listing is sorted, so with a-1.jar and a-2.jar both replaced, "a-1.jar" is reported.
  return std::optional<std::string>(same.front().file_name);
}

}  // namespace varu::dev
