// The recipe's JSON form, read with the record reader and written in its
// canonical member order from the same rows: `Spec` and its parts (unknown
// members skipped, a member given twice or of the wrong type refused), and
// the parse of a fetched recipe.
#pragma once

#include "content/share/spec.h"
#include "core/error.h"
#include "core/json/record.h"
#include "core/json/record_fields.h"

namespace varu::content {

// {address, name (left out when absent)}.
template <core::json::Over<SpecServer> Self>
core::json::Description<Self> describe(Self& s) {
  namespace rows = core::json::rows;
  return {.rules = {.name = "SpecServer"},
          .fields = {rows::required("address", s.address), rows::field("name", s.name)}};
}

template <core::json::Over<SpecLoader> Self>
core::json::Description<Self> describe(Self& l) {
  namespace rows = core::json::rows;
  return {.rules = {.name = "SpecLoader"},
          .fields = {rows::variant("kind", l.kind, kSpecLoaderNames, rows::Need::Required),
                     rows::field("version", l.version)}};
}

template <core::json::Over<SpecContent> Self>
core::json::Description<Self> describe(Self& c) {
  namespace rows = core::json::rows;
  return {.rules = {.name = "SpecContent"},
          .fields = {rows::variant("kind", c.kind, kSpecContentKindNames, rows::Need::Required),
                     rows::required("projectId", c.project_id), rows::required("versionId", c.version_id),
                     rows::required("sha1", c.sha1), rows::required("fileName", c.file_name),
                     rows::field("enabled", c.enabled)}};
}

template <core::json::Over<SpecMissing> Self>
core::json::Description<Self> describe(Self& m) {
  namespace rows = core::json::rows;
  return {.rules = {.name = "SpecMissing"},
          .fields = {rows::variant("kind", m.kind, kSpecContentKindNames, rows::Need::Required),
                     rows::required("fileName", m.file_name), rows::field("name", m.name)}};
}

template <core::json::Over<SpecFile> Self>
core::json::Description<Self> describe(Self& f) {
  namespace rows = core::json::rows;
  return {.rules = {.name = "SpecFile"},
          .fields = {rows::required("path", f.path), rows::required("content", f.content)}};
}

// The canonical member order; the lists always written, absent values left out.
template <core::json::Over<Spec> Self>
core::json::Description<Self> describe(Self& s) {
  namespace rows = core::json::rows;
  return {.rules = {.name = "Spec"},
          .fields = {
              rows::required("format", s.format),
              rows::required("name", s.name),
              rows::field("icon", s.icon),
              rows::required("minecraft", s.minecraft),
              rows::required("loader", s.loader),
              rows::field("content", s.content),
              rows::field("missing", s.missing),
              rows::field("files", s.files),
              rows::field("server", s.server),
              rows::field("sharedBy", s.shared_by),
          }};
}

// The `spec` member of a fetched link as a `Spec`; `share_invalid` "This
// link is damaged." with the reader's message as detail when it isn't one.
core::Result<Spec> parse_share_spec(const nlohmann::ordered_json& value);

}  // namespace varu::content
