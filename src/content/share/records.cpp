/*
 * Reads and writes an instance's two share records as JSON files. One field list per record drives
 * both directions, so the names, order and required members of a file are set in one place. Reads
 * go through a common helper that separates an absent or damaged record from a failed read. The
 * view for the front end is built from the same list as the file, with the edit token taken out
 * afterwards.
 */
#include "content/share/records.h"

#include "content/share/spec_json.h"
#include "core/json/document.h"
#include "core/json/record.h"
#include "core/json/record_fields.h"
#include "core/log.h"
#include "core/util/fs.h"

namespace varu::content {

namespace json = core::json;
namespace rows = core::json::rows;

// The server and the sharer's name written as null when absent.
template <json::Over<ShareOptions> Self>
json::Description<Self> describe(Self& o) {
  // `Absent::Null` keeps both keys in the output when their values are empty, so options without
  // any choice are written as {"files": [], "server": null, "sharedBy": null}.
  return {.rules = {.name = "ShareOptions"},
          .fields = {rows::field("files", o.files), rows::field("server", o.server, json::Absent::Null),
                     rows::field("sharedBy", o.shared_by, json::Absent::Null)}};
}

namespace {

constexpr std::string_view kTarget = "varu_content::share";
constexpr std::string_view kSent = "sent.json";
constexpr std::string_view kReceived = "received.json";

using J = nlohmann::ordered_json;

// A template so that a const record can be written and a mutable one filled from the same list.
// The order here is the order in the file and also the positions of the array form, so moving a
// line changes both. `options` is the one member that may be missing; it then keeps its default.
template <class Self>
core::json::FieldsFor<Self> sent_fields(Self& s) {
  return {
      rows::required("code", s.code),
      rows::required("url", s.url),
      rows::required("editToken", s.edit_token),
      rows::required("version", s.version),
      rows::required("digest", s.digest),
      rows::field("options", s.options),
      rows::required("createdAt", s.created_at),
      rows::required("updatedAt", s.updated_at),
  };
}

// The server left out when absent.
template <class Self>
core::json::FieldsFor<Self> received_fields(Self& r) {
  return {rows::required("code", r.code), rows::required("version", r.version), rows::field("server", r.server),
          rows::required("at", r.at)};
}

// Invalid UTF-8 is replaced, since nlohmann's default handler would throw in the middle of a save.
std::string pretty(const J& j) { return j.dump(2, ' ', false, J::error_handler_t::replace) + "\n"; }

// Reads a record file: none when missing or damaged (with the warning).
template <class T, class F>
core::Result<std::optional<T>> read_record_file(const std::filesystem::path& path, F&& reader) {
  // Three outcomes are kept apart: a failed read is an error, no file is an empty optional, and
  // bytes that don't parse give a warning and an empty optional. Callers therefore can't tell a
  // damaged record from a missing one except by the log.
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

core::json::Read<ShareOptions> read_share_spec_parts(const core::json::Value& v) {
  return core::json::Reader<ShareOptions>::read(v);
}

core::Result<std::optional<Sent>> read_sent(const std::filesystem::path& share_dir) {
  return read_record_file<Sent>(share_dir / kSent, [](const core::json::Value& v) -> core::json::Read<Sent> {
    Sent s;
    // Fills `s` in place through the field list; a failure returns early, so a half-filled record
    // never gets out.
    VARU_TRY_VOID(sent_fields(s).read(v, {.name = "Sent"}));
    return s;
  });
}

core::Status write_sent(const std::filesystem::path& share_dir, const Sent& s) {
  // The edit token is a secret: owner-only.
  return core::write_private_file(share_dir / kSent, pretty(sent_fields(s).write()));
}

core::Status remove_sent(const std::filesystem::path& share_dir) {
  const auto path = share_dir / kSent;
  std::error_code ec;
  // `remove` returns false without an error when there was nothing to delete, so the error code
  // has to be looked at as well. Removing twice is fine; a refused deletion is reported with its
  // path.
  if (!std::filesystem::remove(path, ec) && ec && ec != std::errc::no_such_file_or_directory)
    return core::fail(core::CoreError::io(path, ec));
  return {};
}

core::Result<std::optional<Received>> read_received(const std::filesystem::path& share_dir) {
  return read_record_file<Received>(share_dir / kReceived, [](const core::json::Value& v) -> core::json::Read<Received> {
    Received r;
    VARU_TRY_VOID(received_fields(r).read(v, {.name = "Received"}));
    return r;
  });
}

core::Status write_received(const std::filesystem::path& share_dir, const Received& r) {
  // Unlike the sent record, this one holds no edit token, so it goes through the ordinary atomic
  // write.
  return core::write_atomic(share_dir / kReceived, pretty(write_received_record(r)));
}

// The file's record without its edit token.
nlohmann::ordered_json write_sent_record(const Sent& s) {
  J view = sent_fields(s).write();
  // The view starts as the full record, so a member added to `sent_fields` shows up here by
  // itself. A new one that must stay private has to be erased here too.
  view.erase("editToken");
  return view;
}

nlohmann::ordered_json write_received_record(const Received& r) { return received_fields(r).write(); }

}  // namespace varu::content
