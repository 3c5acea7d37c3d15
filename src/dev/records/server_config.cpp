/*
 * Maps a server's record to JSON and back through tables of rows, one table per structure, each
 * used for both reading and writing. The order of the rows is the order of the written keys. The
 * full record's table starts with the identity rows, which can also be written into another object
 * on their own. The location is the exception to the plain tables: its `type` is read first and
 * picks the table for the rest. File access comes last, on top of the encoder and the path
 * function.
 */
#include "dev/records/server_config.h"

#include <nlohmann/json.hpp>

#include <array>

#include "base/ascii.h"
#include "core/json/record.h"
#include "core/json/record_fields.h"
#include "core/json/writer.h"
#include "core/util/fs.h"
#include "core/util/utf8.h"

namespace varu::dev {

namespace fs = std::filesystem;
namespace json = core::json;
namespace rows = core::json::rows;

namespace {

constexpr const auto& kKinds = kServerKindNames;
// Indexed by the enumerator's value, as are the other name tables here. A new or moved enumerator
// needs the same change at the same place in its table, or names shift to the wrong values.
constexpr std::array<std::string_view, 4> kKindDisplay = {"Paper", "Velocity", "Vanilla", "Fabric"};
constexpr std::array<std::string_view, 2> kRoles = {"proxy", "backend"};
constexpr const auto& kTemplates = kServerTemplateNames;
constexpr std::array<std::string_view, 5> kOutcomes = {"reloaded", "restarted", "copied", "restart_needed",
                                                       "build_failed"};
// The positions matter: `read_location` switches on the index into this list, with 0 for managed,
// 1 for folder and the rest for external.
constexpr std::array<std::string_view, 3> kLocationTypes = {"managed", "folder", "external"};

// The rules shared by the structures of this record, which differ only in the name they pass.
// Skipping unknown keys lets a record with additional keys still load.
constexpr json::RecordRules rules(std::string_view name) {
  return json::RecordRules{.name = name, .repeated = json::RepeatedFields::Refuse, .unknown = json::UnknownFields::Skip,
                           .positional = false};
}

// An enumeration value: a JSON string in one of its exact spellings.
template <class E, std::size_t N>
json::Read<E> read_enum(const json::Value& v, const std::array<std::string_view, N>& names) {
  // Settles that the value is a string before the names are compared, so a number or an object
  // gives a type error and not an unknown name.
  if (!v.is_string()) return json::fail(v.invalid_type("a string"));
  auto i = json::read_variant(v, std::span<const std::string_view>(names.data(), names.size()));
  if (!i) return json::fail(std::move(i).error());
  // The index found in `names` becomes the enumerator, so the array must list the names in the
  // order the enumeration declares them: "velocity" is at index 1 and gives
  // `ServerKind::Velocity`.
  return static_cast<E>(*i);
}

// The location's "type": read first on its own (it picks the form), so the
// form's own reading skips it; written first.
json::Row type_row(std::string_view type) {
  // The row keeps only a view of the text, which must outlive the row. The callers pass string
  // literals, which do.
  return rows::written("type", [type](json::ordered_json& o) { o["type"] = type; });
}

template <class Self>
json::FieldsFor<Self> folder_fields(Self& f) {
  return {type_row("folder"), rows::required("path", f.path)};
}

template <class Self>
json::FieldsFor<Self> external_fields(Self& e) {
  return {type_row("external"), rows::required("address", e.address), rows::field("rconHost", e.rcon_host),
          rows::field("stewardUrl", e.steward_url), rows::field("pluginsDir", e.plugins_dir)};
}

// Reads a location in two passes: the first looks only for `type`, wherever it stands among the
// members, and the second reads the whole object again with the chosen form's table. `{"path":
// "/srv", "type": "folder"}` therefore works although the path comes first.
json::Read<Location> read_location(const json::Value& v) {
  auto members = v.members("struct Location");
  if (!members) return json::fail(std::move(members).error());
  std::optional<json::Value> type;
  for (const json::Member m : *members) {
    if (m.key != "type") continue;
    // The scan goes on after the first `type` so that a second one is noticed. Stopping early
    // would let the first of two contradicting types win silently.
    if (type) return json::fail(std::move(m.error("duplicate field `type`").in_member("type")));
    type = m.value();
  }
  if (!type) return json::fail(v.error_at_end("missing field `type`"));
  // Reads a plain index, since the location types have no enumeration of their own.
  auto kind = read_enum<std::size_t>(*type, kLocationTypes);
  if (!kind) return json::fail(std::move(kind.error().in_member("type")));
  switch (*kind) {
    // No second pass here: a managed location has no values, so other members, such as a `path`,
    // are ignored.
    case 0: return Location{ManagedLocation{}};
    case 1: {
      FolderLocation f;
      VARU_TRY_VOID(folder_fields(f).read(v, rules("Location")));
      return Location{std::move(f)};
    }
    default: {
      ExternalLocation e;
      VARU_TRY_VOID(external_fields(e).read(v, rules("Location")));
      return Location{std::move(e)};
    }
  }
}

// The inverse of `read_location`: the variant's alternative decides the `type` that is written,
// and each table puts that row first.
json::ordered_json location_json(const Location& where) {
  return std::visit(
      [](const auto& l) -> json::ordered_json {
        using T = std::decay_t<decltype(l)>;
        if constexpr (std::is_same_v<T, ManagedLocation>) {
          return json::Fields{type_row("managed")}.write();
        } else if constexpr (std::is_same_v<T, FolderLocation>) {
          return folder_fields(l).write();
        } else {
          return external_fields(l).write();
        }
      },
      where);
}

}  // namespace

template <json::Over<Ports> Self>
json::Description<Self> describe(Self& p) {
  return {.rules = rules("Ports"),
          .fields = {rows::required("game", p.game), rows::field("rcon", p.rcon), rows::field("steward", p.steward)}};
}

// None of these rows is required, so `"launch": {}` leaves the defaults of `LaunchFlags` in place:
// `cds` true, `c1Only` false and no arguments.
template <json::Over<LaunchFlags> Self>
json::Description<Self> describe(Self& l) {
  return {.rules = rules("LaunchFlags"),
          .fields = {rows::field("cds", l.cds), rows::field("c1Only", l.c1_only), rows::field("jvmArgs", l.jvm_args)}};
}

template <json::Over<DeploySummary> Self>
json::Description<Self> describe(Self& d) {
  return {.rules = rules("DeploySummary"),
          .fields = {rows::required("at", d.at),
                     rows::variant("outcome", d.outcome, kOutcomes, rows::Need::Required, rows::Spelling::String),
                     rows::field("jar", d.jar), rows::required("problems", d.problems), rows::required("ms", d.ms)}};
}

template <json::Over<Project> Self>
json::Description<Self> describe(Self& p) {
  return {.rules = rules("Project"),
          .fields = {rows::required("id", p.id), rows::required("name", p.name), rows::required("path", p.path),
                     rows::field("jarGlob", p.jar_glob), rows::field("buildCommand", p.build_command),
                     rows::field("watch", p.watch), rows::field("lastDeploy", p.last_deploy)}};
}

template <json::Over<NetworkLink> Self>
json::Description<Self> describe(Self& n) {
  return {.rules = rules("NetworkLink"),
          .fields = {rows::required("id", n.id),
                     rows::variant("role", n.role, kRoles, rows::Need::Required, rows::Spelling::String),
                     rows::required("name", n.name)}};
}

std::string_view server_kind_name(ServerKind kind) { return kKinds[static_cast<std::size_t>(kind)]; }
std::string_view server_kind_display(ServerKind kind) { return kKindDisplay[static_cast<std::size_t>(kind)]; }
std::string_view network_role_name(NetworkRole role) { return kRoles[static_cast<std::size_t>(role)]; }
std::string_view server_template_name(ServerTemplate t) { return kTemplates[static_cast<std::size_t>(t)]; }
std::string_view deploy_outcome_name(DeployOutcome o) { return kOutcomes[static_cast<std::size_t>(o)]; }

// Compares the text as it is, without trimming or folding case, so "copied " and "Reloaded" give
// none.
std::optional<DeployOutcome> parse_deploy_outcome(std::string_view text) {
  for (std::size_t i = 0; i < kOutcomes.size(); ++i) {
    if (kOutcomes[i] == text) return static_cast<DeployOutcome>(i);
  }
  return std::nullopt;
}

json::Read<ServerKind> read_server_kind(const json::Value& v) { return read_enum<ServerKind>(v, kKinds); }

namespace {

// The single definition of the identity keys. `server_config_fields` starts with them and
// `write_server_identity` writes them alone, so a change here shows in both outputs.
template <class Self>
json::FieldsFor<Self> server_identity_fields(Self& f) {
  return {
      rows::required("id", f.id),
      rows::required("name", f.name),
      rows::variant("kind", f.kind, kKinds, rows::Need::Required, rows::Spelling::String),
      rows::required("version", f.version),
      rows::field("build", f.build),
  };
}

template <class Self>
json::FieldsFor<Self> server_config_fields(Self& c) {
  json::FieldsFor<Self> fields = server_identity_fields(c);
  // Appends to the identity rows, so `id` to `build` are written before `jar`.
  fields.then(json::FieldsFor<Self>{
      rows::field("jar", c.jar),
      rows::field("javaMajor", c.java_major),
      rows::required("memoryMb", c.memory_mb),
      rows::required("ports", c.ports),
      rows::field("rconPassword", c.rcon_password),
      rows::field("stewardToken", c.steward_token),
      rows::field("launch", c.launch),
      rows::field("projects", c.projects),
      rows::field("network", c.network),
      rows::custom(
          "location", c.location,
          [](const json::Value& l, Location& out) -> json::ReadStatus {
            // `out` is assigned only after the whole location was read; on a failure it keeps its
            // former value.
            auto loc = read_location(l);
            if (!loc) return json::fail(std::move(loc).error());
            out = std::move(*loc);
            return {};
          },
          [](json::ordered_json& o, const Location& where) { o["location"] = location_json(where); },
          rows::Need::Required),
      rows::variant("template", c.template_, kTemplates, rows::Spelling::String),
      rows::required("createdAt", c.created_at),
  });
  return fields;
}

}  // namespace

// Adds to the given object and leaves its other keys to the caller, who decides by the time of the
// call where the identity stands among them.
void write_server_identity(nlohmann::ordered_json& object, const ServerIdentity& identity) {
  server_identity_fields(identity).write_into(object);
}

json::Read<ServerConfig> read_server_config_value(const json::Value& v) {
  ServerConfig c;
  VARU_TRY_VOID(server_config_fields(c).read(v, rules("ServerConfig")));
  return c;
}

core::Result<ServerConfig> read_server_config(std::string_view bytes) {
  return json::read_document(bytes, "server.json", read_server_config_value);
}

nlohmann::ordered_json ports_json(const Ports& p) { return json::write_as(p); }

nlohmann::ordered_json network_link_json(const NetworkLink& l) { return json::write_as(l); }

nlohmann::ordered_json projects_json(const std::vector<Project>& list) { return json::write_as(list); }

nlohmann::ordered_json server_config_json(const ServerConfig& c) { return server_config_fields(c).write(); }

core::Result<std::string> encode_server_config(const ServerConfig& config) {
  return json::write_pretty(server_config_json(config), "server.json");
}

fs::path server_config_path(const fs::path& dev_home, const ServerConfig& config,
                            const std::optional<fs::path>& record_folder) {
  // A given record folder is used as it is: neither `dev_home` nor the id goes into the path.
  if (record_folder) return *record_folder / "server.json";
  return dev_home / "servers" / config.id / "server.json";
}

core::Status write_server_config(const fs::path& dev_home, const ServerConfig& config,
                                 const std::optional<fs::path>& record_folder) {
  // Encoding comes first, so a record that can't be encoded returns its error before the file is
  // touched.
  const std::string bytes = VARU_TRY(encode_server_config(config));
  return core::write_private_file(server_config_path(dev_home, config, record_folder), bytes);
}

// Brings the text to one spelling before comparing: " Plugin-Playground " is trimmed, lowered and
// has its hyphen replaced, which gives "plugin_playground". This leniency is for typed names only;
// the record's `template` key goes through the table of exact names.
std::optional<ServerTemplate> parse_template(std::string_view text) {
  text = core::trim_unicode(text);
  if (text.empty()) return std::nullopt;
  // The view can't be modified, so the folding works on a copy.
  std::string t(text);
  for (char& c : t) {
    c = base::to_ascii_lower(c);
    if (c == '-') c = '_';
  }
  if (t == "plugin_playground" || t == "playground") return ServerTemplate::PluginPlayground;
  if (t == "network") return ServerTemplate::Network;
  if (t == "empty") return ServerTemplate::Empty;
  return std::nullopt;
}

}  // namespace varu::dev
