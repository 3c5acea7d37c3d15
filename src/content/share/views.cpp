#include "content/share/views.h"

#include "core/json/writer.h"

namespace varu::content {

using J = nlohmann::ordered_json;

SpecSummary summarize_spec(const Spec& spec) {
  SpecSummary s{.name = spec.name,
                .minecraft = spec.minecraft,
                .missing = spec.missing,
                .icon = spec.icon,
                .loader = spec.loader,
                .server = spec.server,
                .sharedBy = spec.sharedBy};
  s.files.reserve(spec.files.size());
  for (const SpecFile& f : spec.files) s.files.push_back(f.path);
  for (const SpecContent& c : spec.content) {
    switch (c.kind) {
      case SpecContentKind::Mod: ++s.counts.mods; break;
      case SpecContentKind::ResourcePack: ++s.counts.resourcePacks; break;
      case SpecContentKind::Shader: ++s.counts.shaders; break;
      case SpecContentKind::DataPack: ++s.counts.datapacks; break;
    }
  }
  return s;
}

void serialize_spec_kind(J& out, SpecContentKind kind) { out["kind"] = spec_content_kind_name(kind); }

namespace {

// "loader": {kind, version?}
void serialize_spec_loader(J& out, const SpecLoader& loader) {
  J l = J::object();
  l["kind"] = spec_loader_name(loader.kind);
  if (loader.version) l["version"] = *loader.version;
  out["loader"] = std::move(l);
}

}  // namespace

void serialize_spec_server(J& out, const std::optional<SpecServer>& server) {
  if (!server) {
    out["server"] = nullptr;
    return;
  }
  J s = J::object();
  s["address"] = server->address;
  if (server->name) s["name"] = *server->name;
  out["server"] = std::move(s);
}

namespace {

// "missing": [{kind, fileName, name}]
void serialize_spec_missing(J& out, const std::vector<SpecMissing>& missing) {
  out["missing"] = core::json::json_array_of(missing, [](const SpecMissing& m) {
    J e = J::object();
    serialize_spec_kind(e, m.kind);
    e["fileName"] = m.fileName;
    e["name"] = m.name;
    return e;
  });
}

}  // namespace

void serialize_spec_files(J& out, const std::vector<SpecFile>& files) {
  out["files"] = core::json::json_array_of(files, [](const SpecFile& f) {
    J e = J::object();
    e["path"] = f.path;
    e["content"] = f.content;
    return e;
  });
}

void serialize_spec_items(J& out, std::string_view key, const std::vector<SpecItem>& items) {
  out[std::string(key)] = core::json::json_array_of(items, [](const SpecItem& i) {
    J e = J::object();
    serialize_spec_kind(e, i.kind);
    e["name"] = i.name;
    e["enabled"] = i.enabled;
    return e;
  });
}

void serialize_spec_summary(J& out, const SpecSummary& s) {
  J j = J::object();
  j["name"] = s.name;
  if (s.icon) j["icon"] = *s.icon;
  j["minecraft"] = s.minecraft;
  serialize_spec_loader(j, s.loader);
  J counts = J::object();
  counts["mods"] = s.counts.mods;
  counts["resourcePacks"] = s.counts.resourcePacks;
  counts["shaders"] = s.counts.shaders;
  counts["datapacks"] = s.counts.datapacks;
  j["counts"] = std::move(counts);
  serialize_spec_missing(j, s.missing);
  j["files"] = J::array();
  for (const std::string& path : s.files) j["files"].push_back(path);
  if (s.server) serialize_spec_server(j, s.server);
  if (s.sharedBy) j["sharedBy"] = *s.sharedBy;
  out["summary"] = std::move(j);
}

std::string compact_json(const J& j) { return j.dump(-1, ' ', false, J::error_handler_t::replace); }

}  // namespace varu::content
