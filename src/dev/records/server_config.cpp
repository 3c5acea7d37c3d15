#include "dev/records/server_config.h"

#include <nlohmann/json.hpp>

#include <array>

#include "core/json/record.h"
#include "core/json/writer.h"
#include "core/util/fs.h"
#include "core/util/utf8.h"

namespace varu::dev {

namespace fs = std::filesystem;
namespace json = core::json;

namespace {

constexpr std::array<std::string_view, 4> kKinds = {"paper", "velocity", "vanilla", "fabric"};
constexpr std::array<std::string_view, 4> kKindDisplay = {"Paper", "Velocity", "Vanilla", "Fabric"};
constexpr std::array<std::string_view, 2> kRoles = {"proxy", "backend"};
constexpr std::array<std::string_view, 3> kTemplates = {"plugin_playground", "network", "empty"};
constexpr std::array<std::string_view, 5> kOutcomes = {"reloaded", "restarted", "copied", "restart_needed",
                                                       "build_failed"};
constexpr std::array<std::string_view, 3> kLocationTypes = {"managed", "folder", "external"};

constexpr json::RecordRules rules(std::string_view name) {
  return json::RecordRules{.name = name, .repeated = json::RepeatedFields::Refuse, .unknown = json::UnknownFields::Skip,
                           .positional = false};
}

// An enumeration value: a JSON string in one of its exact spellings.
template <class E, std::size_t N>
json::Read<E> read_enum(const json::Value& v, const std::array<std::string_view, N>& names) {
  if (!v.is_string()) return json::fail(v.invalid_type("a string"));
  auto i = json::read_variant(v, std::span<const std::string_view>(names.data(), names.size()));
  if (!i) return json::fail(std::move(i).error());
  return static_cast<E>(*i);
}

template <class E>
json::Field enum_field(std::string_view key, E& out, std::span<const std::string_view> names, bool required) {
  return json::custom(
      key,
      [&out, names](const json::Value& v) -> json::ReadStatus {
        if (!v.is_string()) return json::fail(v.invalid_type("a string"));
        auto i = json::read_variant(v, names);
        if (!i) return json::fail(std::move(i).error());
        out = static_cast<E>(*i);
        return {};
      },
      required);
}

template <class E>
json::Field optional_enum_field(std::string_view key, std::optional<E>& out, std::span<const std::string_view> names) {
  return json::custom(key, [&out, names](const json::Value& v) -> json::ReadStatus {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    E value{};
    json::Field inner = enum_field(std::string_view(), value, names, false);
    if (auto r = inner.read(v); !r) return r;
    out = value;
    return {};
  });
}

template <std::size_t N>
std::span<const std::string_view> span_of(const std::array<std::string_view, N>& a) {
  return std::span<const std::string_view>(a.data(), a.size());
}

json::Read<Location> read_location(const json::Value& v) {
  auto members = v.members("struct Location");
  if (!members) return json::fail(std::move(members).error());
  std::optional<json::Value> type;
  for (const json::Member m : *members) {
    if (m.key != "type") continue;
    if (type) return json::fail(std::move(m.error("duplicate field `type`").in_member("type")));
    type = m.value();
  }
  if (!type) return json::fail(v.error_at_end("missing field `type`"));
  auto kind = read_enum<std::size_t>(*type, kLocationTypes);
  if (!kind) return json::fail(std::move(kind.error().in_member("type")));
  auto ignore = json::custom("type", [](const json::Value&) -> json::ReadStatus { return {}; });
  switch (*kind) {
    case 0: return Location{ManagedLocation{}};
    case 1: {
      FolderLocation f;
      VARU_TRY_VOID(json::read_record(v, rules("Location"), {ignore, json::required("path", f.path)}));
      return Location{std::move(f)};
    }
    default: {
      ExternalLocation e;
      VARU_TRY_VOID(json::read_record(v, rules("Location"),
                                      {ignore, json::required("address", e.address), json::field("rconHost", e.rcon_host),
                                       json::field("stewardUrl", e.steward_url), json::field("pluginsDir", e.plugins_dir)}));
      return Location{std::move(e)};
    }
  }
}

}  // namespace
}  // namespace varu::dev

namespace varu::core::json {

template <>
struct Reader<dev::Ports> {
  static Read<dev::Ports> read(const Value& v) {
    dev::Ports p;
    VARU_TRY_VOID(read_record(v, dev::rules("Ports"),
                              {required("game", p.game), field("rcon", p.rcon), field("steward", p.steward)}));
    return p;
  }
};

template <>
struct Reader<dev::LaunchFlags> {
  static Read<dev::LaunchFlags> read(const Value& v) {
    dev::LaunchFlags l;
    VARU_TRY_VOID(read_record(v, dev::rules("LaunchFlags"),
                              {field("cds", l.cds), field("c1Only", l.c1_only), field("jvmArgs", l.jvm_args)}));
    return l;
  }
};

template <>
struct Reader<dev::DeploySummary> {
  static Read<dev::DeploySummary> read(const Value& v) {
    dev::DeploySummary d;
    VARU_TRY_VOID(read_record(v, dev::rules("DeploySummary"),
                              {required("at", d.at),
                               dev::enum_field("outcome", d.outcome, dev::span_of(dev::kOutcomes), true),
                               field("jar", d.jar), required("problems", d.problems), required("ms", d.ms)}));
    return d;
  }
};

template <>
struct Reader<dev::Project> {
  static Read<dev::Project> read(const Value& v) {
    dev::Project p;
    VARU_TRY_VOID(read_record(v, dev::rules("Project"),
                              {required("id", p.id), required("name", p.name), required("path", p.path),
                               field("jarGlob", p.jar_glob), field("buildCommand", p.build_command),
                               field("watch", p.watch), field("lastDeploy", p.last_deploy)}));
    return p;
  }
};

template <>
struct Reader<dev::NetworkLink> {
  static Read<dev::NetworkLink> read(const Value& v) {
    dev::NetworkLink n;
    VARU_TRY_VOID(read_record(v, dev::rules("NetworkLink"),
                              {required("id", n.id), dev::enum_field("role", n.role, dev::span_of(dev::kRoles), true),
                               required("name", n.name)}));
    return n;
  }
};

}  // namespace varu::core::json

namespace varu::dev {

std::string_view server_kind_name(ServerKind kind) { return kKinds[static_cast<std::size_t>(kind)]; }
std::string_view server_kind_display(ServerKind kind) { return kKindDisplay[static_cast<std::size_t>(kind)]; }
std::string_view network_role_name(NetworkRole role) { return kRoles[static_cast<std::size_t>(role)]; }
std::string_view server_template_name(ServerTemplate t) { return kTemplates[static_cast<std::size_t>(t)]; }
std::string_view deploy_outcome_name(DeployOutcome o) { return kOutcomes[static_cast<std::size_t>(o)]; }

std::optional<DeployOutcome> parse_deploy_outcome(std::string_view text) {
  for (std::size_t i = 0; i < kOutcomes.size(); ++i) {
    if (kOutcomes[i] == text) return static_cast<DeployOutcome>(i);
  }
  return std::nullopt;
}

json::Read<ServerKind> read_server_kind(const json::Value& v) { return read_enum<ServerKind>(v, kKinds); }

json::Read<ServerConfig> read_server_config_value(const json::Value& v) {
  ServerConfig c;
  VARU_TRY_VOID(json::read_record(
      v, rules("ServerConfig"),
      {
          json::required("id", c.id),
          json::required("name", c.name),
          enum_field("kind", c.kind, span_of(kKinds), true),
          json::required("version", c.version),
          json::field("build", c.build),
          json::field("jar", c.jar),
          json::field("javaMajor", c.java_major),
          json::required("memoryMb", c.memory_mb),
          json::required("ports", c.ports),
          json::field("rconPassword", c.rcon_password),
          json::field("stewardToken", c.steward_token),
          json::field("launch", c.launch),
          json::field("projects", c.projects),
          json::field("network", c.network),
          json::custom(
              "location",
              [&](const json::Value& l) -> json::ReadStatus {
                auto loc = read_location(l);
                if (!loc) return json::fail(std::move(loc).error());
                c.location = std::move(*loc);
                return {};
              },
              true),
          optional_enum_field("template", c.template_, span_of(kTemplates)),
          json::required("createdAt", c.created_at),
      }));
  return c;
}

core::Result<ServerConfig> read_server_config(std::string_view bytes) {
  return json::read_document(bytes, "server.json", read_server_config_value);
}

nlohmann::ordered_json ports_json(const Ports& p) {
  nlohmann::ordered_json ports = {{"game", p.game}};
  if (p.rcon) ports["rcon"] = *p.rcon;
  if (p.steward) ports["steward"] = *p.steward;
  return ports;
}

nlohmann::ordered_json network_link_json(const NetworkLink& l) {
  return {{"id", l.id}, {"role", network_role_name(l.role)}, {"name", l.name}};
}

nlohmann::ordered_json projects_json(const std::vector<Project>& list) {
  using nlohmann::ordered_json;
  ordered_json projects = ordered_json::array();
  for (const Project& p : list) {
    ordered_json j = {{"id", p.id}, {"name", p.name}, {"path", p.path}, {"jarGlob", p.jar_glob}};
    if (p.build_command) j["buildCommand"] = *p.build_command;
    j["watch"] = p.watch;
    if (p.last_deploy) {
      const DeploySummary& d = *p.last_deploy;
      ordered_json s = {{"at", d.at}, {"outcome", deploy_outcome_name(d.outcome)}};
      if (d.jar) s["jar"] = *d.jar;
      s["problems"] = d.problems;
      s["ms"] = d.ms;
      j["lastDeploy"] = std::move(s);
    }
    projects.push_back(std::move(j));
  }
  return projects;
}

nlohmann::ordered_json server_config_json(const ServerConfig& c) {
  using nlohmann::ordered_json;
  ordered_json o = ordered_json::object();
  o["id"] = c.id;
  o["name"] = c.name;
  o["kind"] = server_kind_name(c.kind);
  o["version"] = c.version;
  if (c.build) o["build"] = *c.build;
  if (c.jar) o["jar"] = *c.jar;
  if (c.java_major) o["javaMajor"] = *c.java_major;
  o["memoryMb"] = c.memory_mb;
  o["ports"] = ports_json(c.ports);
  if (c.rcon_password) o["rconPassword"] = *c.rcon_password;
  if (c.steward_token) o["stewardToken"] = *c.steward_token;
  o["launch"] = {{"cds", c.launch.cds}, {"c1Only", c.launch.c1_only}, {"jvmArgs", c.launch.jvm_args}};
  o["projects"] = projects_json(c.projects);
  if (c.network) o["network"] = network_link_json(*c.network);
  ordered_json location = ordered_json::object();
  std::visit(
      [&](const auto& l) {
        using T = std::decay_t<decltype(l)>;
        if constexpr (std::is_same_v<T, ManagedLocation>) {
          location["type"] = "managed";
        } else if constexpr (std::is_same_v<T, FolderLocation>) {
          location["type"] = "folder";
          location["path"] = l.path;
        } else {
          location["type"] = "external";
          location["address"] = l.address;
          if (l.rcon_host) location["rconHost"] = *l.rcon_host;
          if (l.steward_url) location["stewardUrl"] = *l.steward_url;
          if (l.plugins_dir) location["pluginsDir"] = *l.plugins_dir;
        }
      },
      c.location);
  o["location"] = std::move(location);
  if (c.template_) o["template"] = server_template_name(*c.template_);
  o["createdAt"] = c.created_at;
  return o;
}

core::Result<std::string> encode_server_config(const ServerConfig& config) {
  return json::write_pretty(server_config_json(config), "server.json");
}

fs::path server_config_path(const fs::path& dev_home, const ServerConfig& config,
                            const std::optional<fs::path>& record_folder) {
  if (record_folder) return *record_folder / "server.json";
  return dev_home / "servers" / config.id / "server.json";
}

core::Status write_server_config(const fs::path& dev_home, const ServerConfig& config,
                                 const std::optional<fs::path>& record_folder) {
  const std::string bytes = VARU_TRY(encode_server_config(config));
  return core::write_private_file(server_config_path(dev_home, config, record_folder), bytes);
}

std::optional<ServerTemplate> parse_template(std::string_view text) {
  text = core::trim_unicode(text);
  if (text.empty()) return std::nullopt;
  std::string t(text);
  for (char& c : t) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c == '-') c = '_';
  }
  if (t == "plugin_playground" || t == "playground") return ServerTemplate::PluginPlayground;
  if (t == "network") return ServerTemplate::Network;
  if (t == "empty") return ServerTemplate::Empty;
  return std::nullopt;
}

}  // namespace varu::dev
