/*
 * Lists a workspace's settings with their current values and writes new ones into its first env
 * file. The listing merges the kept values, the env files and the declared defaults, then masks
 * secrets on the copies it returns. A write goes through check_setting_values first, edits the
 * parsed lines in memory and replaces the file only when at least one value differs. The JSON
 * functions turn a finished listing into output and look nothing up.
 */
#include "dev/manifest/settings_store.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "base/ascii.h"
#include "core/util/fs.h"
#include "core/util/utf8.h"
#include "dev/manifest/env_files.h"
#include "dev/manifest/setting_specs.h"
#include "dev/records/project_files.h"

namespace varu::dev {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// The lines of an env file; none when it can't be read as text.
std::optional<std::vector<EnvLine>> read_env_lines(const fs::path& path) {
  auto text = core::read_whole_file(path);
  // Bytes that aren't valid UTF-8 count the same as a file that can't be read.
  if (!text || !core::utf8_valid(*text)) return std::nullopt;
  return parse_env_file(*text);
}

struct EnvValue {
  std::string value;
  std::string entry;  // the `env_files` entry that named the file
};

// Every variable of the env files with the entry of the file that gave it;
// within a file and across files the last assignment wins.
std::map<std::string, EnvValue> env_values_by_file(const LoadedWorkspace& workspace) {
  std::map<std::string, EnvValue> out;
  for (const auto& entry : workspace.manifest.env_files) {
    auto path = core::checked_relative_path(workspace.folder, entry);
    // An entry whose path is refused, like a file that can't be read below, is passed over, and
    // the other files still count.
    if (!path) continue;
    auto lines = read_env_lines(*path);
    if (!lines) continue;
    for (const auto& line : *lines)
      if (line.kind == EnvLine::Kind::Entry) out[line.key] = EnvValue{line.value, entry};
  }
  return out;
}

// The descriptions of the example env file; none when there is no such
// file or it can't be read.
std::map<std::string, std::string> example_descriptions(const LoadedWorkspace& workspace) {
  const auto& m = workspace.manifest;
  std::string name;
  if (m.env_example) {
    // A declared example file is used alone; if it is missing, the name derived from the first env
    // file isn't tried.
    name = *m.env_example;
  } else if (!m.env_files.empty()) {
    name = fmt::format("{}.example", m.env_files.front());
  } else {
    return {};
  }
  auto path = core::checked_relative_path(workspace.folder, name);
  if (!path) return {};
  // The overload taking an error code reports a failed lookup as "not there" instead of throwing.
  std::error_code ec;
  if (!fs::exists(*path, ec)) return {};
  auto lines = read_env_lines(*path);
  return lines ? env_descriptions(*lines) : std::map<std::string, std::string>{};
}

void mask(std::optional<std::string>& text) {
  // An absent or empty text stays as it is, so a listing can still tell that a secret has no
  // value.
  if (text && !text->empty()) *text = std::string(kSecretMask);
}

}  // namespace

ordered_json setting_entry_json(const SettingEntry& e) {
  // The ordered type keeps members in the order they are added, so moving a line here changes the
  // output.
  ordered_json o = ordered_json::object();
  o["key"] = e.key;
  o["label"] = e.label;
  if (e.description) o["description"] = *e.description;
  o["type"] = setting_type_name(e.type);
  if (e.value) o["value"] = *e.value;
  if (e.default_value) o["default"] = *e.default_value;
  if (!e.values.empty()) o["values"] = e.values;
  o["secret"] = e.secret;
  o["set"] = e.set;
  o["source"] = e.source;
  o["applies"] = setting_applies_name(e.applies);
  if (!e.affects.empty()) o["affects"] = e.affects;
  o["pending"] = e.pending;
  return o;
}

ordered_json settings_view_json(const SettingsView& view) {
  ordered_json o = ordered_json::object();
  o["workspace"] = view.workspace;
  o["store"] = settings_store_name(view.store);
  if (view.file) o["file"] = *view.file;
  ordered_json settings = ordered_json::array();
  for (const auto& e : view.settings) settings.push_back(setting_entry_json(e));
  o["settings"] = std::move(settings);
  o["pending"] = view.pending;
  return o;
}

SettingsStore workspace_settings_store(const WorkspaceManifest& manifest) {
  return settings_store_or_default(manifest.settings_store, !manifest.env_files.empty());
}

std::string setting_label_from_key(std::string_view key) {
  std::string out;
  std::size_t at = 0;
  while (at <= key.size()) {
    // When no underscore is left, find gives npos, and the min turns that into the key's length.
    // Without it, `end + 1` would wrap round to 0 and the loop would start over.
    const std::size_t end = std::min(key.find('_', at), key.size());
    // Skips the empty pieces that leading, trailing or doubled underscores make: "A__B" gives "A
    // b".
    if (end > at) {
      if (!out.empty()) out += ' ';
      for (const char c : key.substr(at, end - at)) out += base::to_ascii_lower(c);
    }
    at = end + 1;
  }
  if (!out.empty()) out[0] = base::to_ascii_upper(out[0]);
  return out;
}

SettingsView list_workspace_settings(const LoadedWorkspace& workspace, const std::map<std::string, std::string>& kept,
                                     std::vector<std::string> pending, bool reveal) {
  const auto& m = workspace.manifest;
  SettingsView view;
  view.workspace = workspace.id;
  view.store = workspace_settings_store(m);
  if (view.store == SettingsStore::Env) {
    // Only the env store names a file; with the launcher store `file` stays empty, though the env
    // files are still read for values below.
    const auto paths = env_file_paths(workspace.folder, m.env_files);
    if (!paths.empty()) view.file = paths.front().string();
  }
  const auto env = env_values_by_file(workspace);
  const auto descriptions = example_descriptions(workspace);
  for (const auto& spec : m.settings) {
    SettingEntry e;
    e.key = spec.key;
    e.label = spec.label ? *spec.label : setting_label_from_key(spec.key);
    e.description = spec.description;
    if (!e.description)
      if (auto d = descriptions.find(spec.key); d != descriptions.end()) e.description = d->second;
    e.type = spec.type;
    // The same precedence as workspace_env_vars with env files counting, repeated here because the
    // listing must also say where each value came from.
    if (auto k = kept.find(spec.key); k != kept.end()) {
      e.value = k->second;
      e.source = "launcher";
    } else if (auto f = env.find(spec.key); f != env.end()) {
      e.value = f->second.value;
      e.source = f->second.entry;
    } else {
      e.value = spec.default_value;
      e.source = "default";
    }
    // Derived from the source and not by comparing values: a file that assigns exactly the default
    // still counts as set.
    e.set = e.source != "default";
    e.default_value = spec.default_value;
    e.values = spec.values;
    e.secret = spec.secret;
    // Done after the value and source are settled, so a masked secret still shows whether it is
    // set and from where.
    if (spec.secret && !reveal) {
      mask(e.value);
      mask(e.default_value);
    }
    e.applies = spec.applies;
    e.affects = spec.affects;
    // Reads `pending`, which is why it is moved into the view only after the loop.
    e.pending = std::ranges::find(pending, spec.key) != pending.end();
    view.settings.push_back(std::move(e));
  }
  view.pending = std::move(pending);
  return view;
}

core::CoreError no_settings_file_error(std::string_view workspace_id) {
  return core::CoreError::area("dev_settings_store",
                               fmt::format("The workspace {} has no env file to write settings to.", workspace_id));
}

core::Result<std::vector<CheckedValue>> check_setting_values(const LoadedWorkspace& workspace,
                                                             const std::map<std::string, std::string>& values) {
  std::vector<CheckedValue> out;
  // The map is sorted by key, which fixes both the order of the result and which refusal is
  // reported first.
  for (const auto& [key, value] : values) {
    const SettingSpec* spec = VARU_TRY(find_setting(workspace, key));
    // The raw value is compared, before any trimming. For a setting that isn't secret, the same
    // bullets are an ordinary value and go through the check.
    if (spec->secret && value == kSecretMask) continue;
    // The spec pointer leads into `workspace`, which must outlive the returned list.
    out.push_back({.spec = spec, .value = VARU_TRY(setting_value_problem(*spec, value))});
  }
  return out;
}

core::Result<std::vector<std::string>> store_workspace_settings(const LoadedWorkspace& workspace,
                                                                const std::map<std::string, std::string>& values,
                                                                bool through_links, const ProjectCheck& check_folder) {
  const auto paths = env_file_paths(workspace.folder, workspace.manifest.env_files);
  if (paths.empty()) return core::fail(no_settings_file_error(workspace.id));
  // The workspace's folder, held for the read and the write alike.
  const ProjectFolder folder = VARU_TRY(ProjectFolder::open(workspace.folder));
  // Runs on the held folder before the env file is read, so a refusal ends the call with nothing
  // touched.
  if (check_folder) VARU_TRY_VOID(check_folder(folder));
  const fs::path relative = paths.front().lexically_relative(workspace.folder);
  const auto text = VARU_TRY(folder.read(relative));
  std::vector<EnvLine> lines = text ? parse_env_file(*text) : std::vector<EnvLine>{};

  // Every key is checked before anything changes.
  const auto checked = VARU_TRY(check_setting_values(workspace, values));

  std::vector<std::string> changed;
  for (const auto& [spec, value] : checked) {
    // Starts from the default, so giving a setting its default while the file has no line for it
    // adds none. With neither a default nor a line, `current` is empty and differs even from "".
    std::optional<std::string> current = spec->default_value;
    // Searched from the end because the last assignment is the one in force: with A=1 followed by
    // A=2, setting 2 changes nothing and setting 1 does.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
      if (it->kind == EnvLine::Kind::Entry && it->key == spec->key) {
        current = it->value;
        break;
      }
    }
    if (current == value) continue;
    set_env_entry(lines, spec->key, value);
    changed.push_back(spec->key);
  }
  // Returning here leaves the file alone entirely; one that doesn't exist isn't created for an
  // empty change.
  if (changed.empty()) return changed;

  // An env file of the workspace's own may hold a secret setting, now or
  // after the next edit of the manifest: it is always written owner-only.
  // Another program's, reached through a link out, keeps its mode.
  VARU_TRY_VOID(folder.write(relative, render_env_file(lines), {.owner_only = true, .through_links = through_links}));
  return changed;
}

}  // namespace varu::dev
