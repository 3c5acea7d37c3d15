/*
 * Reads the `clients` and `join` sections of a manifest, and resolves a client mod's path for one
 * Minecraft version. Both section readers give an empty optional for null, so callers can tell a
 * section that is absent from one that sets nothing. Mod paths keep their placeholder when read;
 * it is filled in later, once a version is known.
 */
#include "dev/manifest/client_sections.h"

#include "dev/manifest/manifest_rules.h"

namespace varu::dev {

namespace {

ValueRead<std::string> text(const YamlValue& v) { return read_text(v); }

// A plain string is short for { path: ... }.
ValueRead<ClientModSpec> read_client_mod(const YamlValue& v) {
  if (v.is_string()) return ClientModSpec{.kind = ClientModSpec::Kind::Path, .value = v.get<std::string>()};
  if (!v.is_object() && !v.is_array()) return std::unexpected(invalid_type(v, "struct Spec"));
  std::optional<std::string> path;
  std::optional<std::string> modrinth;
  auto status =
      read_section(v, "Spec", {optional_field("path", path, text), optional_field("modrinth", modrinth, text)});
  if (!status) return std::unexpected(std::move(status).error());
  // The two are equal when both or neither are given, so past this line exactly one holds a value.
  if (path.has_value() == modrinth.has_value()) return std::unexpected(std::string(kClientModForms));
  if (path) return ClientModSpec{.kind = ClientModSpec::Kind::Path, .value = std::move(*path)};
  return ClientModSpec{.kind = ClientModSpec::Kind::Modrinth, .value = std::move(*modrinth)};
}

}  // namespace

ValueRead<std::optional<ClientsSpec>> read_clients(const YamlValue& v) {
  if (v.is_null()) return std::optional<ClientsSpec>();
  ClientsSpec out;
  const auto mods = [](const YamlValue& list) { return read_elements<ClientModSpec>(list, read_client_mod); };
  auto status = read_section(v, "ClientsSpec", {null_reading_field("mods", out.mods, mods)});
  if (!status) return std::unexpected(std::move(status).error());
  return std::optional<ClientsSpec>(std::move(out));
}

core::Result<std::filesystem::path> expand_mc_placeholder(const std::filesystem::path& folder, std::string_view entry,
                                                          std::string_view minecraft) {
  // Only the entry is rendered, before the join, so braces in the workspace folder's own name
  // aren't taken for a placeholder.
  auto path = render_template(entry, {{"mc", std::string(minecraft)}});
  if (!path) return std::unexpected(std::move(path).error());
  // The path operator drops `folder` when the right side is absolute.
  return folder / *path;
}

ValueRead<std::optional<JoinSpec>> read_join(const YamlValue& v) {
  if (v.is_null()) return std::optional<JoinSpec>();
  JoinSpec out;
  auto status = read_section(v, "JoinSpec",
                             {optional_field("via", out.via, text), optional_field("host", out.host, text),
                              optional_field("then", out.then, text)});
  if (!status) return std::unexpected(std::move(status).error());
  return std::optional<JoinSpec>(std::move(out));
}

}  // namespace varu::dev
