#include "content/share/spec_json.h"

#include <array>

#include "core/json/document.h"
#include "core/json/enums.h"

namespace varu::core::json {

namespace {

constexpr std::array<std::string_view, 5> kLoaderKinds = {"vanilla", "fabric", "quilt", "neoforge", "forge"};
constexpr std::array<std::string_view, 4> kContentKinds = {"mod", "resourcepack", "shader", "datapack"};

}  // namespace

template <>
struct Reader<content::SpecLoader> {
  static Read<content::SpecLoader> read(const Value& v) {
    content::SpecLoader l;
    VARU_TRY_VOID(read_record(v, {.name = "SpecLoader"},
                              {enum_field("kind", l.kind, kLoaderKinds, true), field("version", l.version)}));
    return l;
  }
};

template <>
struct Reader<content::SpecContent> {
  static Read<content::SpecContent> read(const Value& v) {
    content::SpecContent c;
    VARU_TRY_VOID(read_record(v, {.name = "SpecContent"},
                              {enum_field("kind", c.kind, kContentKinds, true), required("projectId", c.projectId),
                               required("versionId", c.versionId), required("sha1", c.sha1),
                               required("fileName", c.fileName), field("enabled", c.enabled)}));
    return c;
  }
};

template <>
struct Reader<content::SpecMissing> {
  static Read<content::SpecMissing> read(const Value& v) {
    content::SpecMissing m;
    VARU_TRY_VOID(read_record(v, {.name = "SpecMissing"},
                              {enum_field("kind", m.kind, kContentKinds, true), required("fileName", m.fileName),
                               field("name", m.name)}));
    return m;
  }
};

template <>
struct Reader<content::SpecFile> {
  static Read<content::SpecFile> read(const Value& v) {
    content::SpecFile f;
    VARU_TRY_VOID(read_record(v, {.name = "SpecFile"}, {required("path", f.path), required("content", f.content)}));
    return f;
  }
};

Read<content::SpecServer> Reader<content::SpecServer>::read(const Value& v) {
  content::SpecServer s;
  VARU_TRY_VOID(read_record(v, {.name = "SpecServer"}, {required("address", s.address), field("name", s.name)}));
  return s;
}

Read<content::Spec> Reader<content::Spec>::read(const Value& v) {
  content::Spec s;
  VARU_TRY_VOID(read_record(
      v, {.name = "Spec"},
      {required("format", s.format), required("name", s.name), field("icon", s.icon), required("minecraft", s.minecraft),
       required("loader", s.loader), field("content", s.content), field("missing", s.missing), field("files", s.files),
       field("server", s.server), field("sharedBy", s.sharedBy)}));
  return s;
}

}  // namespace varu::core::json

namespace varu::content {

core::Result<Spec> parse_share_spec(const nlohmann::ordered_json& value) {
  auto doc = core::json::Document::from_json(value);
  auto spec = core::json::read_as<Spec>(doc.root());
  if (!spec) return core::fail(core::CoreError::area("share_invalid", "This link is damaged.", {}, spec.error().text()));
  return std::move(*spec);
}

}  // namespace varu::content
