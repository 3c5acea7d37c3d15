#include "content/share/records.h"

#include "content/share/spec_json.h"
#include "core/json/document.h"
#include "core/json/record.h"
#include "core/log.h"
#include "core/util/fs.h"

namespace varu::content {

namespace {

constexpr std::string_view kTarget = "varu_content::share";
constexpr std::string_view kSent = "sent.json";
constexpr std::string_view kReceived = "received.json";

using J = nlohmann::ordered_json;

J server_json(const std::optional<SpecServer>& server) {
  if (!server) return nullptr;
  J j;
  j["address"] = server->address;
  if (server->name) j["name"] = *server->name;
  return j;
}

J options_json(const ShareOptions& o) {
  J j;
  j["files"] = o.files;
  j["server"] = server_json(o.server);
  j["sharedBy"] = o.sharedBy ? J(*o.sharedBy) : J(nullptr);
  return j;
}

// The sent record; the file keeps the edit token, what is shown of it doesn't.
J sent_json(const Sent& s, bool with_edit_token) {
  J j;
  j["code"] = s.code;
  j["url"] = s.url;
  if (with_edit_token) j["editToken"] = s.editToken;
  j["version"] = s.version;
  j["digest"] = s.digest;
  j["options"] = options_json(s.options);
  j["createdAt"] = s.createdAt;
  j["updatedAt"] = s.updatedAt;
  return j;
}

std::string pretty(const J& j) { return j.dump(2, ' ', false, J::error_handler_t::replace) + "\n"; }

// Reads a record file: none when missing or damaged (with the warning).
template <class T, class F>
core::Result<std::optional<T>> read_record_file(const std::filesystem::path& path, F&& reader) {
  auto bytes = core::read_file_if_present(path);
  if (!bytes) return core::fail(std::move(bytes.error()));
  if (!*bytes) return std::optional<T>();
  auto record = core::json::read_document(**bytes, path.string(), std::forward<F>(reader));
  if (!record) {
    core::log::warn(kTarget, "ignoring {}: {}", path.string(), record.error().to_string());
    return std::optional<T>();
  }
  return std::optional<T>(std::move(*record));
}

}  // namespace

}  // namespace varu::content

namespace varu::core::json {

template <>
struct Reader<content::ShareOptions> {
  static Read<content::ShareOptions> read(const Value& v) {
    content::ShareOptions o;
    VARU_TRY_VOID(read_record(v, {.name = "ShareOptions"},
                              {field("files", o.files), field("server", o.server), field("sharedBy", o.sharedBy)}));
    return o;
  }
};

}  // namespace varu::core::json

namespace varu::content {

core::json::Read<ShareOptions> read_share_spec_parts(const core::json::Value& v) {
  return core::json::Reader<ShareOptions>::read(v);
}

core::Result<std::optional<Sent>> read_sent(const std::filesystem::path& share_dir) {
  return read_record_file<Sent>(share_dir / kSent, [](const core::json::Value& v) -> core::json::Read<Sent> {
    Sent s;
    VARU_TRY_VOID(core::json::read_record(
        v, {.name = "Sent"},
        {core::json::required("code", s.code), core::json::required("url", s.url),
         core::json::required("editToken", s.editToken), core::json::required("version", s.version),
         core::json::required("digest", s.digest), core::json::field("options", s.options),
         core::json::required("createdAt", s.createdAt), core::json::required("updatedAt", s.updatedAt)}));
    return s;
  });
}

core::Status write_sent(const std::filesystem::path& share_dir, const Sent& s) {
  // The edit token is a secret: owner-only.
  return core::write_private_file(share_dir / kSent, pretty(sent_json(s, true)));
}

core::Status remove_sent(const std::filesystem::path& share_dir) {
  const auto path = share_dir / kSent;
  std::error_code ec;
  if (!std::filesystem::remove(path, ec) && ec && ec != std::errc::no_such_file_or_directory)
    return core::fail(core::CoreError::io(path, ec));
  return {};
}

core::Result<std::optional<Received>> read_received(const std::filesystem::path& share_dir) {
  return read_record_file<Received>(share_dir / kReceived, [](const core::json::Value& v) -> core::json::Read<Received> {
    Received r;
    VARU_TRY_VOID(core::json::read_record(v, {.name = "Received"},
                                          {core::json::required("code", r.code), core::json::required("version", r.version),
                                           core::json::field("server", r.server), core::json::required("at", r.at)}));
    return r;
  });
}

core::Status write_received(const std::filesystem::path& share_dir, const Received& r) {
  J j;
  j["code"] = r.code;
  j["version"] = r.version;
  if (r.server) j["server"] = server_json(r.server);
  j["at"] = r.at;
  return core::write_atomic(share_dir / kReceived, pretty(j));
}

nlohmann::ordered_json write_sent_record(const Sent& s) { return sent_json(s, false); }

}  // namespace varu::content
