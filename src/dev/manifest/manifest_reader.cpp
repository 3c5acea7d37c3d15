/*
 * Turns a manifest's value tree into the typed manifest by listing each key with the member it
 * fills and the reader for its value. The sections' readers do the detailed work; the reader of
 * `logs` sits here beside the top level. A problem in a section comes back as the error text, and
 * the partly filled struct is then dropped.
 */
#include "dev/manifest/manifest_reader.h"

#include "dev/manifest/action_sections.h"
#include "dev/manifest/client_sections.h"
#include "dev/manifest/deploy_section.h"
#include "dev/manifest/server_sections.h"
#include "dev/manifest/setting_specs.h"
#include "dev/manifest/share_section.h"

namespace varu::dev {

namespace {

ValueRead<std::string> text(const YamlValue& v) { return read_text(v); }

}  // namespace

ValueRead<std::optional<LogsSpec>> read_logs(const YamlValue& v) {
  // `logs: ~` reads like a manifest without the key: success with an empty optional, not an error.
  if (v.is_null()) return std::optional<LogsSpec>();
  LogsSpec out;
  // The order of the fields has a meaning: a section may also be written as a list, whose items
  // fill them in turn. `logs: [[x], 3]` sets hide to [x] and keep_days to 3, so a new field put in
  // between would change what such a list means.
  auto status =
      read_section(v, "LogsSpec",
                   {field("hide", out.hide, read_text_list), optional_field("keep_days", out.keep_days, read_u32),
                    optional_field("keep_files", out.keep_files, read_u64)});
  if (!status) return std::unexpected(std::move(status).error());
  return std::optional<LogsSpec>(std::move(out));
}

ValueRead<WorkspaceManifest> read_workspace_manifest(const YamlValue& v) {
  WorkspaceManifest m;
  // With `field` the reader gives the member's whole type, with `optional_field` only the value
  // inside the optional. `run` goes through `field` while read_server_settings gives plain
  // settings, so this wraps them; any successful read leaves m.run set.
  const auto run = [](const YamlValue& value) -> ValueRead<std::optional<ServerSettings>> {
    auto r = read_server_settings(value);
    if (!r) return std::unexpected(std::move(r).error());
    return std::optional<ServerSettings>(std::move(*r));
  };
  // Wrapped like `run`, so an `env_for` that reads as an empty list stays distinct from one that
  // was left out.
  const auto env_for = [](const YamlValue& value) -> ValueRead<std::optional<std::vector<std::string>>> {
    auto r = read_loose_list(value);
    if (!r) return std::unexpected(std::move(r).error());
    return std::optional<std::vector<std::string>>(std::move(*r));
  };
  // The error for an unknown key lists the keys in this order, so adding or moving one changes
  // that text.
  auto status = read_section(v, "Manifest",
                             {field("version", m.version, read_u32),
                              optional_field("id", m.id, text),
                              optional_field("name", m.name, text),
                              field("servers", m.servers, read_servers_spec),
                              field("run", m.run, run),
                              field("variants", m.variants, read_variants),
                              field("overrides", m.overrides, read_overrides),
                              field("ports", m.ports, read_port_sources),
                              field("actions", m.actions, read_actions),
                              optional_field("rebuild", m.rebuild, text),
                              optional_field("setup", m.setup, text),
                              field("params", m.params, read_params),
                              field("profiles", m.profiles, read_profiles),
                              field("env_files", m.env_files, read_text_list),
                              field("env_for", m.env_for, env_for),
                              optional_field("env_example", m.env_example, text),
                              field("settings_store", m.settings_store, read_settings_store),
                              field("settings", m.settings, read_setting_list),
                              field("tests", m.tests, read_text_list),
                              field("join", m.join, read_join),
                              field("clients", m.clients, read_clients),
                              field("deploy", m.deploy, read_deploy_spec),
                              field("logs", m.logs, read_logs),
                              field("share", m.share, read_share_section)});
  if (!status) return std::unexpected(std::move(status).error());
  return m;
}

}  // namespace varu::dev
