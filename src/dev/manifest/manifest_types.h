// A workspace manifest `varu-dev.yml` as read: its sections, the manifest
// with its 24 top-level keys (`WorkspaceManifest`) and a loaded workspace
// (`LoadedWorkspace`: the checked manifest with the workspace's id, name and
// folder). Every map keeps its keys in byte order. Optional members stay
// unset when the manifest doesn't give them; defaults are applied where the
// values are used.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "dev/manifest/settings_modes.h"
#include "dev/records/server_config.h"

namespace varu::dev {

// `servers.list` entry.
struct ListedServer {
  std::string path;
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<std::string> group;
  bool operator==(const ListedServer&) const = default;
};

// `servers`.
struct ServersSpec {
  std::vector<std::string> discover;  // globs below the workspace folder
  std::vector<ListedServer> list;
  std::vector<std::string> exclude;
  std::optional<std::string> group;  // a regular expression over the id
  std::optional<std::string> default_group;
  std::optional<std::string> name;  // the display name template
  bool operator==(const ServersSpec&) const = default;
};

// A variant's `when`.
struct Condition {
  std::optional<std::string> file;
  std::optional<std::string> id;
  bool operator==(const Condition&) const = default;
};

// `run`, a variant or an override: how a server runs.
struct ServerSettings {
  std::optional<Condition> when;
  std::optional<std::string> name;
  std::optional<std::string> group;
  std::optional<ServerKind> kind;
  std::optional<std::vector<std::string>> start;
  std::map<std::string, std::string> env;
  std::optional<std::string> ready;
  std::optional<std::string> stop;
  std::optional<std::uint64_t> stop_timeout_s;
  std::optional<std::uint64_t> ready_timeout_s;
  std::optional<std::uint32_t> memory_mb;
  std::optional<std::string> process;
  std::optional<std::int32_t> order;
  std::optional<std::vector<std::string>> requires_;  // `requires`
  std::optional<bool> snapshots;
  std::optional<std::uint32_t> java;
  bool operator==(const ServerSettings&) const = default;
};

// Where a workspace server's ports come from, each path relative to the
// server's folder.
struct ServerPropertiesSource {
  std::string path = "server.properties";
  bool operator==(const ServerPropertiesSource&) const = default;
};
struct VelocityTomlSource {
  std::string path = "velocity.toml";
  bool operator==(const VelocityTomlSource&) const = default;
};
struct StewardSource {
  std::string config = "plugins/Steward/config.yml";
  std::string token = "plugins/Steward/mcp-token.txt";
  std::string jar = "plugins/steward*.jar";  // a glob pattern
  bool operator==(const StewardSource&) const = default;
};
using PortSource = std::variant<ServerPropertiesSource, VelocityTomlSource, StewardSource>;

// One action of `actions`.
struct ActionSpec {
  std::vector<std::string> run;
  std::optional<std::string> description;
  std::vector<std::string> params;
  std::optional<std::string> cwd;
  std::map<std::string, std::string> env;
  std::optional<std::uint64_t> timeout_s;
  bool stopped = false;
  // The implicit `deploy` action: the workspace deploy runs in the host
  // instead of a process. No manifest key sets it.
  bool builtin = false;
  bool operator==(const ActionSpec&) const = default;
};

// One param of `params`. `values_from` is glob patterns, or a command whose
// output lists the values.
struct ParamSpec {
  std::optional<std::string> description;
  std::vector<std::string> values;
  std::vector<std::string> values_from_globs;
  std::optional<std::vector<std::string>> values_from_command;
  bool operator==(const ParamSpec&) const = default;
};

struct ProfileSpec {
  std::optional<std::string> description;
  std::vector<std::string> servers;
  bool operator==(const ProfileSpec&) const = default;
};

enum class SettingType { Bool, String, Number, Enum };

// One declared setting of `settings`.
struct SettingSpec {
  std::string key;
  std::optional<std::string> label;
  std::optional<std::string> description;
  SettingType type = SettingType::String;
  std::optional<std::string> default_value;  // `default`
  std::vector<std::string> values;
  bool secret = false;
  SettingApplies applies = SettingApplies::Start;
  std::vector<std::string> affects;
  bool operator==(const SettingSpec&) const = default;
};

// One entry of `clients.mods`: a path (may hold {mc}) or a Modrinth project.
struct ClientModSpec {
  enum class Kind { Path, Modrinth };
  Kind kind = Kind::Path;
  std::string value;
  bool operator==(const ClientModSpec&) const = default;
};
struct ClientsSpec {
  std::vector<ClientModSpec> mods;
  bool operator==(const ClientsSpec&) const = default;
};
struct JoinSpec {
  std::optional<std::string> via;
  std::optional<std::string> host;
  std::optional<std::string> then;
  bool operator==(const JoinSpec&) const = default;
};

// One way of `deploy.plugins.reload`.
struct ReloadSteward {
  std::string tool = "server_reload_plugin";
  bool operator==(const ReloadSteward&) const = default;
};
struct ReloadPlugman {
  std::string command = "plugman reload {plugin}";
  std::string jar = "PlugMan*.jar";
  bool operator==(const ReloadPlugman&) const = default;
};
struct ReloadRestart {
  bool operator==(const ReloadRestart&) const = default;
};
using ReloadVia = std::variant<ReloadSteward, ReloadPlugman, ReloadRestart>;

struct PluginsSpec {
  std::vector<std::string> jars;
  std::vector<std::string> skip;
  std::optional<std::string> dir;
  std::optional<std::vector<ReloadVia>> reload;
  std::vector<std::string> no_reload;
  bool operator==(const PluginsSpec&) const = default;
};
struct ProjectOverride {
  std::optional<std::vector<std::string>> build;
  std::optional<std::vector<std::vector<std::string>>> then;
  std::optional<std::vector<std::string>> artifacts;
  std::optional<std::vector<std::string>> ignore;
  bool operator==(const ProjectOverride&) const = default;
};
struct DeploySpec {
  std::vector<std::string> projects;
  std::optional<std::vector<std::string>> build;
  std::vector<std::vector<std::string>> then;
  std::vector<std::string> artifacts;
  std::optional<std::vector<std::string>> ignore;
  std::map<std::string, ProjectOverride> overrides;
  PluginsSpec plugins;
  bool operator==(const DeploySpec&) const = default;
};

struct ShareLinkSpec {
  std::string label;
  std::string prefix;
  bool operator==(const ShareLinkSpec&) const = default;
};
struct ShareSpec {
  std::string relay;
  std::optional<std::string> fingerprint;
  std::optional<std::string> token_env;
  std::optional<std::uint16_t> minecraft;
  std::map<std::string, std::uint16_t> udp;
  std::map<std::string, std::uint16_t> http;
  std::vector<ShareLinkSpec> links;
  std::optional<std::string> state_file;
  bool operator==(const ShareSpec&) const = default;
};

struct LogsSpec {
  std::vector<std::string> hide;
  std::optional<std::uint32_t> keep_days;
  std::optional<std::uint64_t> keep_files;
  bool operator==(const LogsSpec&) const = default;
};

// A read `varu-dev.yml`.
struct WorkspaceManifest {
  std::uint32_t version = 0;
  std::optional<std::string> id;
  std::optional<std::string> name;
  ServersSpec servers;
  std::optional<ServerSettings> run;
  std::vector<ServerSettings> variants;
  std::map<std::string, ServerSettings> overrides;
  std::vector<PortSource> ports;
  std::map<std::string, ActionSpec> actions;
  std::optional<std::string> rebuild;
  std::optional<std::string> setup;
  std::map<std::string, ParamSpec> params;
  std::map<std::string, ProfileSpec> profiles;
  std::vector<std::string> env_files;
  std::optional<std::vector<std::string>> env_for;
  std::optional<std::string> env_example;
  std::optional<SettingsStore> settings_store;
  std::vector<SettingSpec> settings;
  std::vector<std::string> tests;
  std::optional<JoinSpec> join;
  std::optional<ClientsSpec> clients;
  std::optional<DeploySpec> deploy;
  std::optional<LogsSpec> logs;
  std::optional<ShareSpec> share;
  bool operator==(const WorkspaceManifest&) const = default;
};

// A loaded workspace: the checked and completed manifest, the workspace's
// id and display name, its folder (canonical when it exists) and whether
// the manifest text came from the dev settings instead of the folder.
struct LoadedWorkspace {
  WorkspaceManifest manifest;
  std::string id;
  std::string name;
  std::filesystem::path folder;
  bool from_settings = false;
  bool operator==(const LoadedWorkspace&) const = default;
};

}  // namespace varu::dev
