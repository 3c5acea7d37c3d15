/*
 * Reads the server-related sections of a manifest into their structs by giving read_section() a
 * table that ties each key to a member and its reader. read_server_settings() is shared by single
 * settings, variants and overrides, and it calls read_condition() for `when`. Each reader fills a
 * local value and returns it only if the whole section was read; otherwise it passes on the
 * problem's text. Defaults aren't applied here: an optional key that is left out stays unset,
 * which later merging relies on.
 */
#include "dev/manifest/server_sections.h"

#include <array>
#include <limits>

namespace varu::dev {

namespace {

// read_server_settings() casts an index in this list to ServerKind, so the order must match the
// enumerators.
constexpr std::array<std::string_view, 4> kKinds = {"paper", "velocity", "vanilla", "fabric"};
// The switch in read_port_sources() goes by these positions, so a change of order here needs the
// same change there.
constexpr std::array<std::string_view, 3> kPortTypes = {"server_properties", "velocity_toml", "steward"};

ValueRead<std::string> text(const YamlValue& v) { return read_text(v); }

ValueRead<ListedServer> read_listed_server(const YamlValue& v) {
  ListedServer out;
  // `path` is the only required key; without `id` the server is named after the last part of its
  // path.
  auto status = read_section(v, "ListedServer",
                             {field("path", out.path, text, true), optional_field("id", out.id, text),
                              optional_field("name", out.name, text), optional_field("group", out.group, text)});
  if (!status) return std::unexpected(std::move(status).error());
  return out;
}

}  // namespace

ValueRead<ServersSpec> read_servers_spec(const YamlValue& v) {
  ServersSpec out;
  // A `servers` section without a value gives the struct's defaults instead of a problem.
  if (v.is_null()) return out;
  const auto listed = [](const YamlValue& list) { return read_elements<ListedServer>(list, read_listed_server); };
  auto status = read_section(
      v, "ServersSpec",
      {field("discover", out.discover, read_text_list), null_reading_field("list", out.list, listed),
       null_reading_field("exclude", out.exclude, read_name_list), optional_field("group", out.group, text),
       optional_field("default_group", out.default_group, text), optional_field("name", out.name, text)});
  if (!status) return std::unexpected(std::move(status).error());
  return out;
}

// Both keys may be left out. `when: {}` then gives a condition that holds for every server,
// whereas a variant with no `when` at all is never applied.
ValueRead<Condition> read_condition(const YamlValue& v) {
  Condition out;
  auto status =
      read_section(v, "Condition", {optional_field("file", out.file, text), optional_field("id", out.id, text)});
  if (!status) return std::unexpected(std::move(status).error());
  return out;
}

ValueRead<ServerSettings> read_server_settings(const YamlValue& v) {
  ServerSettings out;
  const auto kind = [](const YamlValue& value) -> ValueRead<ServerKind> {
    auto i = read_named(value, kKinds);
    if (!i) return std::unexpected(std::move(i).error());
    // "velocity" is at index 1 and so becomes the enumerator with value 1.
    return static_cast<ServerKind>(*i);
  };
  const auto start = [](const YamlValue& value) -> ValueRead<std::vector<std::string>> {
    auto words = read_arg_list(value);
    if (!words) return std::unexpected(std::move(words).error());
    // read_arg_list() tells null from an empty list; here both become an empty list.
    return words->value_or(std::vector<std::string>());
  };
  const auto order = [](const YamlValue& value) -> ValueRead<std::int32_t> {
    auto n =
        read_signed(value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), "i32");
    if (!n) return std::unexpected(std::move(n).error());
    return static_cast<std::int32_t>(*n);
  };
  // `when` is accepted wherever these settings are read, but merged_server_settings() looks at it
  // only in variants. The key `requires` is kept in requires_ because the plain word is a C++
  // keyword. `env` isn't optional in type, so leaving it out means an empty map.
  auto status = read_section(
      v, "ServerSettings",
      {optional_field("when", out.when, read_condition), optional_field("name", out.name, text),
       optional_field("group", out.group, text), optional_field("kind", out.kind, kind),
       optional_field("start", out.start, start), field("env", out.env, read_text_map),
       optional_field("ready", out.ready, text), optional_field("stop", out.stop, text),
       optional_field("stop_timeout_s", out.stop_timeout_s, read_u64),
       optional_field("ready_timeout_s", out.ready_timeout_s, read_u64),
       optional_field("memory_mb", out.memory_mb, read_u32), optional_field("process", out.process, text),
       optional_field("order", out.order, order), optional_field("requires", out.requires_, read_name_list),
       optional_field("snapshots", out.snapshots, read_bool), optional_field("java", out.java, read_u32)});
  if (!status) return std::unexpected(std::move(status).error());
  return out;
}

// The list keeps the order of the manifest, which matters because the first variant that holds is
// the one applied.
ValueRead<std::vector<ServerSettings>> read_variants(const YamlValue& v) {
  if (v.is_null()) return std::vector<ServerSettings>();
  return read_elements<ServerSettings>(v, read_server_settings);
}

ValueRead<std::map<std::string, ServerSettings>> read_overrides(const YamlValue& v) {
  std::map<std::string, ServerSettings> out;
  if (v.is_null()) return out;
  auto entries = read_entries<ServerSettings>(v, read_server_settings);
  if (!entries) return std::unexpected(std::move(entries).error());
  // The entries are moved out one by one, so `entries` must not be used after the loop. emplace
  // doesn't overwrite an id that is already present.
  for (auto& [id, settings] : *entries) out.emplace(std::move(id), std::move(settings));
  return out;
}

ValueRead<std::vector<PortSource>> read_port_sources(const YamlValue& v) {
  if (v.is_null()) return std::vector<PortSource>();
  const auto one = [](const YamlValue& element) -> ValueRead<PortSource> {
    // The tag is resolved first: it gives an index in kPortTypes and the body that holds the
    // remaining keys.
    auto tagged = read_tagged(element, "PortSource", kPortTypes);
    if (!tagged) return std::unexpected(std::move(tagged).error());
    // Declared outside the switch so that the one check after it serves every case.
    ValueStatus status;
    PortSource out;
    switch (tagged->variant) {
      case 0: {
        // The concrete source is filled on its own and then assigned to out, which also selects
        // the kind of source that out holds.
        ServerPropertiesSource s;
        status = read_section(tagged->body, "variant PortSource::ServerProperties", {field("file", s.path, text)});
        out = s;
        break;
      }
      case 1: {
        VelocityTomlSource s;
        status = read_section(tagged->body, "variant PortSource::VelocityToml", {field("file", s.path, text)});
        out = s;
        break;
      }
      // Takes index 2, "steward". A fourth name in kPortTypes would also land here until it has a
      // case of its own.
      default: {
        StewardSource s;
        // None of these keys is marked as required, so one that is left out keeps the member's
        // initial value. `token_file` is stored in token.
        status = read_section(
            tagged->body, "variant PortSource::Steward",
            {field("config", s.config, text), field("token_file", s.token, text), field("jar", s.jar, text)});
        out = s;
        break;
      }
    }
    // out may already hold a partly filled source at this point, so it is dropped in favour of the
    // problem.
    if (!status) return std::unexpected(std::move(status).error());
    return out;
  };
  return read_elements<PortSource>(v, one);
}

}  // namespace varu::dev
