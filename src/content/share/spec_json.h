// The recipe's JSON form, read with the record reader and written in its
// canonical member order from the same rows: `Spec` and its parts (unknown
// members skipped, a member given twice or of the wrong type refused), and
// the parse of a fetched recipe.
#pragma once

#include "content/share/spec.h"
#include "core/error.h"
#include "core/json/record.h"
#include "core/json/record_fields.h"

namespace varu::core::json {

// {address, name (left out when absent)}.
template <>
struct Described<content::SpecServer> {
  template <class Self>
  static FieldsFor<Self> fields(Self& s) {
    return {rows::required("address", s.address), rows::field("name", s.name)};
  }
  static constexpr RecordRules rules{.name = "SpecServer"};
};

template <>
struct Described<content::SpecLoader> {
  template <class Self>
  static FieldsFor<Self> fields(Self& l) {
    return {rows::variant("kind", l.kind, content::kSpecLoaderNames, rows::Need::Required),
            rows::field("version", l.version)};
  }
  static constexpr RecordRules rules{.name = "SpecLoader"};
};

template <>
struct Described<content::SpecContent> {
  template <class Self>
  static FieldsFor<Self> fields(Self& c) {
    return {rows::variant("kind", c.kind, content::kSpecContentKindNames, rows::Need::Required),
            rows::required("projectId", c.projectId),
            rows::required("versionId", c.versionId),
            rows::required("sha1", c.sha1),
            rows::required("fileName", c.fileName),
            rows::field("enabled", c.enabled)};
  }
  static constexpr RecordRules rules{.name = "SpecContent"};
};

template <>
struct Described<content::SpecMissing> {
  template <class Self>
  static FieldsFor<Self> fields(Self& m) {
    return {rows::variant("kind", m.kind, content::kSpecContentKindNames, rows::Need::Required),
            rows::required("fileName", m.fileName), rows::field("name", m.name)};
  }
  static constexpr RecordRules rules{.name = "SpecMissing"};
};

template <>
struct Described<content::SpecFile> {
  template <class Self>
  static FieldsFor<Self> fields(Self& f) {
    return {rows::required("path", f.path), rows::required("content", f.content)};
  }
  static constexpr RecordRules rules{.name = "SpecFile"};
};

// The canonical member order; the lists always written, absent values left out.
template <>
struct Described<content::Spec> {
  template <class Self>
  static FieldsFor<Self> fields(Self& s) {
    return {
        rows::required("format", s.format),
        rows::required("name", s.name),
        rows::field("icon", s.icon),
        rows::required("minecraft", s.minecraft),
        rows::required("loader", s.loader),
        rows::field("content", s.content),
        rows::field("missing", s.missing),
        rows::field("files", s.files),
        rows::field("server", s.server),
        rows::field("sharedBy", s.sharedBy),
    };
  }
  static constexpr RecordRules rules{.name = "Spec"};
};

}  // namespace varu::core::json

namespace varu::content {

// The `spec` member of a fetched link as a `Spec`; `share_invalid` "This
// link is damaged." with the reader's message as detail when it isn't one.
core::Result<Spec> parse_share_spec(const nlohmann::ordered_json& value);

}  // namespace varu::content
