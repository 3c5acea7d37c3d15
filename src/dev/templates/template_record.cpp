/*
 * Names template records and carries them between memory and `templates.json`. One list of fields
 * serves both directions, so reading and writing can't disagree on a member's name. Reading is all
 * or nothing and reports no error: whatever can't be used gives an empty map, which makes the
 * preparation start anew.
 */
#include "dev/templates/template_record.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json/document.h"
#include "core/json/record.h"
#include "core/json/record_fields.h"
#include "core/json/writer.h"
#include "core/util/fs.h"

namespace varu::dev {

namespace json = core::json;
namespace rows = core::json::rows;

// `Self` may be const or not, so the same description serves writing and reading the entries of
// `mods` and `jars`.
template <json::Over<ModFile> Self>
json::Description<Self> describe(Self& m) {
  return {.rules = {.name = "ModFile"}, .fields = {rows::required("file", m.file), rows::required("sha1", m.sha1)}};
}

using J = nlohmann::ordered_json;

// Version 1.21.4 with workspace `demo` gives "1.21.4+demo"; without a workspace the version alone
// is the key.
std::string template_key(std::string_view minecraft, const std::optional<std::string>& workspace) {
  if (!workspace) return std::string(minecraft);
  return fmt::format("{}+{}", minecraft, *workspace);
}

std::string template_key(const TemplateRecord& record) { return template_key(record.minecraft, record.workspace); }

namespace {

// Optional members only when given, `modrinth` and `jars` only when not
// empty, `mods` always.
template <class Self>
json::FieldsFor<Self> template_record_fields(Self& r) {
  // A new member added here is both read and written. Make it optional if files without it must
  // still load, because one record that fails empties the whole map.
  return {rows::required("minecraft", r.minecraft),
          rows::required("instanceId", r.instance_id),
          rows::field("loaderVersion", r.loader_version),
          rows::required("stewardSha1", r.steward_sha1),
          rows::required("mods", r.mods),
          rows::required("modsHash", r.mods_hash),
          rows::field("dataVersion", r.data_version),
          rows::field("optimized", r.optimized),
          rows::field("workspace", r.workspace),
          rows::field("modrinth", r.modrinth, rows::Omit::Default),
          rows::field("jars", r.jars, rows::Omit::Default),
          rows::required("updatedAt", r.updated_at)};
}

json::Read<TemplateRecord> read_template_record(const json::Value& v) {
  TemplateRecord r;
  VARU_TRY_VOID(template_record_fields(r).read(v, {.name = "TemplateRecord"}));
  return r;
}

}  // namespace

TemplateMap parse_templates(std::string_view text) {
  auto doc = json::Document::parse(text);
  // No partial map is returned: one bad record discards the good ones as well.
  if (!doc) return {};
  auto members = doc->root().object();
  if (!members) return {};
  TemplateMap out;
  for (const json::Member& m : *members) {
    auto record = read_template_record(m.value());
    if (!record) return {};
    // A key given twice keeps its later record.
    out.insert_or_assign(std::string(m.key), std::move(*record));
  }
  return out;
}

TemplateMap load_templates(const std::filesystem::path& file) {
  auto text = core::read_whole_file(file);
  // A file that doesn't exist yet is the ordinary first run, not an error.
  if (!text) return {};
  return parse_templates(*text);
}

core::Result<std::string> templates_text(const TemplateMap& templates) {
  // The ordered type keeps the members in the order of the field list.
  J o = J::object();
  for (const auto& [key, record] : templates) o[key] = template_record_fields(record).write();
  return json::write_pretty(o, "templates.json");
}

core::Status write_templates(const std::filesystem::path& file, const TemplateMap& templates) {
  // The whole text is made first, so a record that can't be written as JSON leaves the file
  // untouched.
  auto text = templates_text(templates);
  if (!text) return core::fail(std::move(text).error());
  return core::write_private_file(file, *text);
}

}  // namespace varu::dev
