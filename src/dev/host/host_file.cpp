/*
 * Turns the host record into JSON text and back, and stores that text in the dev home. A write
 * passes from write_host_file through host_file_text to write_host_info, and a record that can't
 * become text ends the write before the disk is touched. A read hands the parsed document to
 * read_host_value.
 */
#include "dev/host/host_file.h"

#include <nlohmann/json.hpp>

#include "core/json/record.h"
#include "core/json/writer.h"
#include "core/util/fs.h"

namespace varu::dev {

namespace json = core::json;

namespace {

constexpr std::string_view kContext = "host.json";

json::Read<HostInfo> read_host_value(const json::Value& v) {
  HostInfo h;
  // The first field error returns from here, so a half-filled `h` never reaches the caller.
  VARU_TRY_VOID(json::read_record(
      v,
      json::RecordRules{.name = "HostInfo", .repeated = json::RepeatedFields::Refuse,
                        .unknown = json::UnknownFields::Skip, .positional = false},
      {json::required("url", h.url), json::field("token", h.token), json::required("pid", h.pid),
       json::required("protocol", h.protocol), json::required("version", h.version),
       json::required("startedAt", h.started_at), json::required("exe", h.exe)}));
  return h;
}

}  // namespace

core::Result<HostInfo> parse_host_info(std::string_view text) {
  return json::read_document(text, kContext, read_host_value);
}

nlohmann::ordered_json write_host_info(const HostInfo& h) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["url"] = h.url;
  // Dropping the key loses nothing, because read_host_value takes a missing `token` as empty.
  if (!h.token.empty()) j["token"] = h.token;
  j["pid"] = h.pid;
  j["protocol"] = h.protocol;
  j["version"] = h.version;
  j["startedAt"] = h.started_at;
  j["exe"] = h.exe;
  return j;
}

core::Result<std::string> host_file_text(const HostInfo& info) {
  return json::write_pretty(write_host_info(info), kContext);
}

core::Status write_host_file(const std::filesystem::path& dev_home, const HostInfo& info) {
  const std::string text = VARU_TRY(host_file_text(info));
  return core::write_private_file(dev_home / kHostFileName, text);
}

}  // namespace varu::dev
