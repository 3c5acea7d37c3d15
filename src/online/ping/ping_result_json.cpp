#include "online/ping/ping_result_json.h"

#include <nlohmann/json.hpp>

#include <utility>

#include "game/meta/protocol.h"

namespace varu::online {

namespace {

using nlohmann::ordered_json;

ordered_json motd_json(const std::vector<TextRun>& runs) {
  ordered_json out = ordered_json::array();
  for (const auto& run : runs) {
    ordered_json r{{"text", run.text}};
    if (run.color) r["color"] = *run.color;
    if (run.bold) r["bold"] = true;
    if (run.italic) r["italic"] = true;
    if (run.underlined) r["underlined"] = true;
    if (run.strikethrough) r["strikethrough"] = true;
    if (run.obfuscated) r["obfuscated"] = true;
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace

ordered_json ping_result_json(const PingResult& r) {
  ordered_json o{{"address", r.address}, {"online", r.online}};
  if (r.players) {
    ordered_json p{{"online", r.players->online}, {"max", r.players->max}};
    if (r.players->sample) p["sample"] = *r.players->sample;
    o["players"] = std::move(p);
  }
  if (r.version) {
    o["version"] = {{"name", r.version->name}, {"protocol", r.version->protocol}};
    if (auto label = game::protocol_versions_label(r.version->name, r.version->protocol)) o["versionRange"] = *label;
  }
  if (r.motd) o["motd"] = motd_json(*r.motd);
  if (r.favicon_data_url) o["faviconDataUrl"] = *r.favicon_data_url;
  if (r.latency_ms) o["latencyMs"] = *r.latency_ms;
  if (r.error) o["error"] = *r.error;
  if (r.error_code) o["errorCode"] = *r.error_code;
  return o;
}

}  // namespace varu::online
