// A dev server's record `ServerConfig`, the file `server.json` in the
// server's record folder: what the server is, what it needs to run, the
// secrets of its RCON port and Steward plugin (hence owner-only), where its
// files live, its place in a proxy network, its linked projects and the
// template it came from. Read field by field (unknown keys skipped at every
// level, a repeated key refused, required keys checked, enumerations only in
// their exact spellings); written whole, pretty-printed, keys in order.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/json/document.h"

namespace varu::dev {

enum class ServerKind { Paper, Velocity, Vanilla, Fabric };
enum class NetworkRole { Proxy, Backend };
enum class ServerTemplate { PluginPlayground, Network, Empty };
enum class DeployOutcome { Reloaded, Restarted, Copied, RestartNeeded, BuildFailed };

// The names a kind and a template are read and written by, in their order.
inline constexpr std::array<std::string_view, 4> kServerKindNames = {"paper", "velocity", "vanilla", "fabric"};
inline constexpr std::array<std::string_view, 3> kServerTemplateNames = {"plugin_playground", "network", "empty"};
constexpr std::span<const std::string_view> choice_names(ServerKind) { return kServerKindNames; }
constexpr std::span<const std::string_view> choice_names(ServerTemplate) { return kServerTemplateNames; }

// "paper", "velocity", "vanilla", "fabric" (and likewise for the others).
std::string_view server_kind_name(ServerKind kind);
std::string_view network_role_name(NetworkRole role);
std::string_view server_template_name(ServerTemplate t);
std::string_view deploy_outcome_name(DeployOutcome outcome);
// The outcome of its exact text; none for any other.
std::optional<DeployOutcome> parse_deploy_outcome(std::string_view text);
// "Paper", "Velocity", "Vanilla", "Fabric".
std::string_view server_kind_display(ServerKind kind);

struct Ports {
  std::uint16_t game = 0;
  std::optional<std::uint16_t> rcon;
  std::optional<std::uint16_t> steward;
  bool operator==(const Ports&) const = default;
};

struct LaunchFlags {
  bool cds = true;
  bool c1_only = false;
  std::vector<std::string> jvm_args;
  bool operator==(const LaunchFlags&) const = default;
};

struct DeploySummary {
  std::string at;
  DeployOutcome outcome = DeployOutcome::Copied;
  std::optional<std::string> jar;
  std::uint32_t problems = 0;
  std::uint64_t ms = 0;
  bool operator==(const DeploySummary&) const = default;
};

// A plugin or mod project linked to a server.
struct Project {
  std::string id;
  std::string name;
  std::string path;
  std::string jar_glob = "build/libs/*.jar";
  std::optional<std::string> build_command;
  bool watch = false;
  std::optional<DeploySummary> last_deploy;
  bool operator==(const Project&) const = default;
};

struct NetworkLink {
  std::string id;
  NetworkRole role = NetworkRole::Backend;
  std::string name;
  bool operator==(const NetworkLink&) const = default;
};

// Where the server's files are and how it is reached.
struct ManagedLocation {
  bool operator==(const ManagedLocation&) const = default;
};
struct FolderLocation {
  std::string path;
  bool operator==(const FolderLocation&) const = default;
};
struct ExternalLocation {
  std::string address;
  std::optional<std::string> rcon_host;
  std::optional<std::string> steward_url;
  std::optional<std::string> plugins_dir;
  bool operator==(const ExternalLocation&) const = default;
};
using Location = std::variant<ManagedLocation, FolderLocation, ExternalLocation>;

// What a server is, the facts that its record and its status both begin
// with, under the same keys in the same order.
struct ServerIdentity {
  std::string id;
  std::string name;
  ServerKind kind = ServerKind::Paper;
  std::string version;
  std::optional<std::string> build;
  bool operator==(const ServerIdentity&) const = default;
};

struct ServerConfig : ServerIdentity {
  std::optional<std::string> jar;
  std::optional<std::uint32_t> java_major;
  std::uint32_t memory_mb = 0;
  Ports ports;
  std::optional<std::string> rcon_password;  // secret
  std::optional<std::string> steward_token;  // secret
  LaunchFlags launch;
  std::vector<Project> projects;
  std::optional<NetworkLink> network;
  Location location;
  std::optional<ServerTemplate> template_;
  std::string created_at;
  bool operator==(const ServerConfig&) const = default;
};

// Reads a kind in its exact spelling; the error lists the spellings.
core::json::Read<ServerKind> read_server_kind(const core::json::Value& v);

core::json::Read<ServerConfig> read_server_config_value(const core::json::Value& v);
// The whole bytes of a `server.json`; the reader's error with its line and
// column as `Json` (context "server.json").
core::Result<ServerConfig> read_server_config(std::string_view bytes);

// The record's JSON object, keys in order, absent values left out.
nlohmann::ordered_json server_config_json(const ServerConfig& config);
// Puts the facts' keys, as the record writes them, into an object being built.
void write_server_identity(nlohmann::ordered_json& object, const ServerIdentity& identity);
// Its parts that other records carry as they are.
nlohmann::ordered_json ports_json(const Ports& ports);
nlohmann::ordered_json network_link_json(const NetworkLink& link);
nlohmann::ordered_json projects_json(const std::vector<Project>& projects);
// The text of `server.json`: two-space indentation, no line feed at the end.
core::Result<std::string> encode_server_config(const ServerConfig& config);

// `server.json` in `record_folder` (the server's registry entry's folder),
// else in `servers/<id>` of the dev home.
std::filesystem::path server_config_path(const std::filesystem::path& dev_home, const ServerConfig& config,
                                         const std::optional<std::filesystem::path>& record_folder = std::nullopt);

// Writes the record owner-only (0600), atomically, creating missing folders.
core::Status write_server_config(const std::filesystem::path& dev_home, const ServerConfig& config,
                                 const std::optional<std::filesystem::path>& record_folder = std::nullopt);

// A template as a user or an agent names it: trimmed, any ASCII case, hyphens for
// underscores, and "playground" for plugin_playground; none otherwise.
std::optional<ServerTemplate> parse_template(std::string_view text);

}  // namespace varu::dev
