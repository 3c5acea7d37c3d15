/*
 * Asks the service for a relink value with the account's authorized request, then passes it to the
 * browser sign-in, whose result is returned unchanged. The value goes from the reply body through
 * a self-wiping holder into a SecretText. A failed request, a refused status or an unreadable
 * reply ends the run before the sign-in starts.
 */
#include "online/account/discord_change.h"

#include "auth/secret_text.h"
#include "core/http/status_class.h"
#include "core/json/record.h"
#include "online/account/stored_sign_in.h"

namespace varu::online {

namespace json = core::json;

namespace {

// The relink value as read; wiped when the reading ends, however it ends.
struct RelinkFields {
  std::string relink;
  ~RelinkFields() { auth::wipe(relink); }
};

core::Result<auth::SecretText> read_relink_reply(const ApiReply& reply) {
  RelinkFields f;
  auto read = json::read_secret_document(reply.body, reply.url, [&f](const json::Value& v) {
    return json::read_record(v, {.name = "RelinkReply"}, {json::required("relink", f.relink)});
  });
  if (!read) return core::fail(std::move(read).error());
  return auth::SecretText::take(f.relink);
}

}  // namespace

core::Result<VaruAccountState> varu_account_change_discord(VaruAccount& account, const OpenInBrowser& open) {
  auto sent = VARU_TRY(varu_api_send_authorized(account, "POST", "/accounts/v1/discord/relink", "{}"));
  auto relink = [&]() -> core::Result<auth::SecretText> {
    if (!core::is_success_status(sent.status)) return core::fail(varu_api_error(sent));
    return read_relink_reply(sent);
  }();
  // Runs after the value is read but before the error return, so refused and unreadable replies
  // are wiped too.
  auth::wipe(sent.body);
  if (!relink) return core::fail(std::move(relink).error());
  const std::optional<auth::SecretText> value = std::move(*relink);
  return varu_account_sign_in(account, open, value);
}

}  // namespace varu::online
