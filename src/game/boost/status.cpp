/*
 * Turns the status file's text into a `BoostStatus` and back into JSON. `read_status` loads the
 * file and hands it to `parse_status`; both directions go through `status_fields`, so reading and
 * writing share one set of keys. Every failure becomes an empty optional, so a caller can't tell a
 * missing file from a malformed one.
 */
#include "game/boost/status.h"

#include <nlohmann/json.hpp>

#include "core/json/record.h"
#include "core/json/record_fields.h"
#include "core/util/fs.h"

namespace varu::game::boost {

namespace json = core::json;

namespace {

// A template so that one table serves the mutable status being parsed and the const one being
// written. The order of the rows is the order of the keys.
template <class Self>
json::FieldsFor<Self> status_fields(Self& s) {
  namespace rows = json::rows;
  return {rows::field("version", s.version), rows::field("mc", s.mc), rows::field("look", s.look),
          rows::field("claims", s.claims), rows::field("patches", s.patches)};
}

}  // namespace

namespace rows = core::json::rows;

template <json::Over<BoostPatch> Self>
json::Description<Self> describe(Self& p) {
  return {.rules = {.name = "BoostPatch"},
          .fields = {
              rows::required("id", p.id),
              rows::required("feature", p.feature),
              rows::required("state", p.state),
              rows::field("reason", p.reason),
              rows::field("mod", p.mod),
              rows::field("mixin", p.mixin),
              rows::field("jar", p.jar),
          }};
}

std::filesystem::path status_path(const std::filesystem::path& game_dir) {
  return game_dir / "logs" / "varu-boost.json";
}

std::optional<BoostStatus> parse_status(std::string_view text) {
  auto doc = json::Document::parse(text);
  if (!doc) return std::nullopt;
  BoostStatus s;
  // Fills `s` in place; on failure it is dropped, so no half-read status gets out.
  if (!status_fields(s).read(doc->root(), {.name = "BoostStatus"})) return std::nullopt;
  return s;
}

std::optional<BoostStatus> read_status(const std::filesystem::path& path) {
  auto text = core::read_whole_file(path);
  if (!text) return std::nullopt;
  return parse_status(*text);
}

nlohmann::ordered_json status_json(const BoostStatus& status) { return status_fields(status).write(); }

}  // namespace varu::game::boost
