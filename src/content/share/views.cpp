/*
 * Condenses a recipe into a summary and writes it, or single parts of it, as JSON members.
 * `summarize_spec` does the counting and copying, and `serialize_spec_summary` then writes its
 * result without seeing the recipe. The writers set keys on an object the caller owns, so the
 * order of calls decides the order of keys.
 */
#include "content/share/views.h"

#include "content/share/spec_json.h"
#include "core/json/record_fields.h"
#include "core/json/writer.h"

namespace varu::content {

using J = nlohmann::ordered_json;

SpecSummary summarize_spec(const Spec& spec) {
  // Designated initialisers have to follow the member order of `SpecSummary`, which differs from
  // the order of the JSON keys. `files` and `counts` start empty and zero and are filled below.
  SpecSummary s{.name = spec.name,
                .minecraft = spec.minecraft,
                .missing = spec.missing,
                .icon = spec.icon,
                .loader = spec.loader,
                .server = spec.server,
                .shared_by = spec.shared_by};
  s.files.reserve(spec.files.size());
  // Only the path is taken, so file contents don't reach the summary.
  for (const SpecFile& f : spec.files) s.files.push_back(f.path);
  for (const SpecContent& c : spec.content) {
    switch (c.kind) {
      case SpecContentKind::Mod: ++s.counts.mods; break;
      case SpecContentKind::ResourcePack: ++s.counts.resource_packs; break;
      case SpecContentKind::Shader: ++s.counts.shaders; break;
      case SpecContentKind::DataPack: ++s.counts.datapacks; break;
    }
  }
  return s;
}

void serialize_spec_kind(J& out, SpecContentKind kind) { out["kind"] = spec_content_kind_name(kind); }

// Null when there is none.
void serialize_spec_server(J& out, const std::optional<SpecServer>& server) {
  // `J()` is null, so the key stays even without a server, whereas the summary leaves it out.
  out["server"] = server ? core::json::write_as(*server) : J();
}

void serialize_spec_files(J& out, const std::vector<SpecFile>& files) { out["files"] = core::json::write_as(files); }

void serialize_spec_items(J& out, std::string_view key, const std::vector<SpecItem>& items) {
  namespace rows = core::json::rows;
  out[std::string(key)] = core::json::json_array_of(items, [](const SpecItem& i) {
    return core::json::WriteFields{rows::variant("kind", i.kind, kSpecContentKindNames, rows::Need::Required),
                                   rows::field("name", i.name), rows::field("enabled", i.enabled)}
        .write();
  });
}

void serialize_spec_summary(J& out, const SpecSummary& s) {
  namespace rows = core::json::rows;
  const SpecCounts& counts = s.counts;
  out["summary"] = core::json::WriteFields{
      rows::field("name", s.name),
      rows::field("icon", s.icon),
      rows::field("minecraft", s.minecraft),
      rows::field("loader", s.loader),
      rows::written("counts",
                    [&counts](J& o) {
                      // The callback gets the summary object being written and adds the nested
                      // object under its own key. Zero counts are written too.
                      o["counts"] = core::json::WriteFields{rows::field("mods", counts.mods),
                                                            rows::field("resourcePacks", counts.resource_packs),
                                                            rows::field("shaders", counts.shaders),
                                                            rows::field("datapacks", counts.datapacks)}
                                        .write();
                    }),
      rows::field("missing", s.missing),
      rows::field("files", s.files),
      rows::field("server", s.server),
      rows::field("sharedBy", s.shared_by),
  }
                       .write();
}

// An indent of -1 puts everything on one line, and `false` keeps non-ASCII characters unescaped.
// With `replace`, invalid UTF-8 becomes U+FFFD; the default handler would throw instead.
std::string compact_json(const J& j) { return j.dump(-1, ' ', false, J::error_handler_t::replace); }

}  // namespace varu::content
