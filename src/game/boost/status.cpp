#include "game/boost/status.h"

#include <nlohmann/json.hpp>

#include "core/json/record.h"
#include "core/util/fs.h"

namespace varu::game::boost {

namespace json = core::json;

namespace {

json::ReadStatus read_patch(const json::Value& v, BoostPatch& p) {
  return json::read_record(v, {.name = "BoostPatch"}, {
      json::required("id", p.id),
      json::required("feature", p.feature),
      json::required("state", p.state),
      json::field("reason", p.reason),
      json::field("mod", p.mod),
      json::field("mixin", p.mixin),
      json::field("jar", p.jar),
  });
}

}  // namespace
}  // namespace varu::game::boost

template <>
struct varu::core::json::Reader<varu::game::boost::BoostPatch> {
  static Read<varu::game::boost::BoostPatch> read(const Value& v) {
    varu::game::boost::BoostPatch p;
    if (auto r = varu::game::boost::read_patch(v, p); !r) return std::unexpected(std::move(r).error());
    return p;
  }
};

namespace varu::game::boost {

std::filesystem::path status_path(const std::filesystem::path& game_dir) {
  return game_dir / "logs" / "varu-boost.json";
}

std::optional<BoostStatus> parse_status(std::string_view text) {
  auto doc = json::Document::parse(text);
  if (!doc) return std::nullopt;
  BoostStatus s;
  auto read = json::read_record(doc->root(), {.name = "BoostStatus"}, {
      json::field("version", s.version),
      json::field("mc", s.mc),
      json::field("look", s.look),
      json::field("claims", s.claims),
      json::field("patches", s.patches),
  });
  if (!read) return std::nullopt;
  return s;
}

std::optional<BoostStatus> read_status(const std::filesystem::path& path) {
  auto text = core::read_whole_file(path);
  if (!text) return std::nullopt;
  return parse_status(*text);
}

nlohmann::ordered_json status_json(const BoostStatus& status) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["version"] = status.version;
  out["mc"] = status.mc;
  out["look"] = status.look;
  out["claims"] = status.claims;
  auto patches = nlohmann::ordered_json::array();
  for (const auto& p : status.patches) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["id"] = p.id;
    j["feature"] = p.feature;
    j["state"] = p.state;
    if (p.reason) j["reason"] = *p.reason;
    if (p.mod) j["mod"] = *p.mod;
    if (p.mixin) j["mixin"] = *p.mixin;
    if (p.jar) j["jar"] = *p.jar;
    patches.push_back(std::move(j));
  }
  out["patches"] = std::move(patches);
  return out;
}

}  // namespace varu::game::boost
