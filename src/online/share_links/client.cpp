/*
 * Each call builds a URL from the service's base, sends it through `share_api_send`, and reads the
 * JSON of a 2xx answer into a small record; a delete reads no body. A refused answer goes through
 * `share_error_from_answer`, which weighs the status, the body's "error" name and the operation
 * together. A request that got no answer keeps the error `service_send` gave. Nothing is kept
 * between calls: the client, code and tokens come in as arguments each time.
 */
#include "online/share_links/client.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include <fmt/format.h>

#include "core/json/document.h"
#include "core/json/record.h"
#include "online/share_code.h"

namespace varu::online {

namespace {

constexpr auto kLimit = std::chrono::seconds(20);

core::CoreError share_error(const char* code, const char* english, std::optional<std::string> detail = std::nullopt) {
  return core::CoreError::area(code, english, {}, std::move(detail));
}

core::CoreError not_found(std::optional<std::string> detail = std::nullopt) {
  return share_error("share_not_found", "This link doesn't exist, or it was removed.", std::move(detail));
}

core::CoreError api_error(std::string detail) {
  return share_error("share_api_error", "The Varu servers answered with an error. Try again later.", std::move(detail));
}

// A rate limit, said of what was asked (opening links, or making and
// changing them), with the wait the service gave in whole minutes, rounded
// up: params `kind` "open" for an open, `minutes` when the wait is known.
core::CoreError rate_limited(const ShareAnswer& a, ShareOperation op, std::string detail) {
  // Only a fetch counts as opening; creates, updates and deletes share the "made" wording and
  // carry no `kind`.
  const bool opening = op == ShareOperation::Fetch;
  std::string english =
      opening ? "Too many links were opened from here lately." : "Too many links were made from here lately.";
  core::Params params;
  if (opening) params.push_back({"kind", std::string("open")});
  if (a.retry_after) {
    // The cap of a day comes first, so adding 59 can't overflow and the result is at most 1440
    // minutes. A wait of 90 s gives 149 / 60 = 2; a wait of 0 gives 59 / 60 = 0, which is raised
    // to 1.
    const std::uint64_t s = std::min<std::uint64_t>(*a.retry_after, 24 * 3600);
    const auto minutes = static_cast<std::int64_t>(std::max<std::uint64_t>(1, (s + 59) / 60));
    english += fmt::format(" Try again in {} min.", minutes);
    params.push_back({"minutes", minutes});
  } else {
    english += " Try again in a while.";
  }
  return core::CoreError::area("share_rate_limited", std::move(english), std::move(params), std::move(detail));
}

// The URL of a call addressed by a code, after its checks.
core::Result<std::string> code_url(const ServiceApiClient& client, std::string_view code) {
  // The code is judged before the base, so a malformed one is `share_not_found` even when the
  // service is off. Its eight ASCII letters and digits also let it join the path below without
  // escaping.
  if (!is_share_code(code)) return core::fail(not_found());
  if (!client.base)
    return core::fail(share_error("share_unavailable", "Share links aren't available in this version of the launcher."));
  return *client.base + "/launcher/shares/" + std::string(code);
}

std::string spec_body(const content::Spec& spec) {
  // Compact JSON. With the default handler, `dump` would throw on a string that isn't valid UTF-8;
  // `replace` puts U+FFFD in place of the bad bytes instead.
  return share_request_body(spec).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// A text member that must not be null.
core::json::ReadStatus read_text(const core::json::Value& v, std::string& out) {
  auto s = v.string();
  if (!s) return std::unexpected(std::move(s).error());
  out = std::move(*s);
  return {};
}

}  // namespace

nlohmann::ordered_json share_request_body(const content::Spec& spec) {
  nlohmann::ordered_json body;
  body["spec"] = content::spec_to_json(spec);
  return body;
}

core::Result<ShareAnswer> share_api_send(const core::HttpClient& client, const ShareRequest& request,
                                         ShareOperation operation) {
  auto answer = service_send(client, request.method, request.url, request.json_body, kLimit, request.headers);
  // No answer came at all, so there is no status to judge and the error passes on unchanged.
  if (!answer) return core::fail(std::move(answer.error()));
  if (answer->status >= 200 && answer->status <= 299) return std::move(*answer);
  return core::fail(share_error_from_answer(*answer, operation));
}

// The order of the tests is the rule here: the first match wins, whether it matches by status or
// by name. A 404 naming `share_too_large` is therefore not found, while a 503 naming
// `share_rate_limited` is a rate limit and not a network error.
core::CoreError share_error_from_answer(const ShareAnswer& a, ShareOperation op) {
  std::string e;
  // A body that isn't JSON, isn't an object or has no "error" text leaves `e` empty, so the status
  // alone decides. An array such as ["share_invalid"] names nothing.
  if (auto doc = core::json::Document::parse(a.body); doc && doc->root().is_object())
    e = core::json::string_member(doc->root(), "error").value_or("");
  const std::uint16_t s = a.status;
  const std::string detail = service_error_detail(a);
  if (s == 404 || e == "share_not_found") return not_found(detail);
  if (s == 413 || e == "share_too_large")
    return share_error("share_too_large", "This instance is too large to share as a link.", detail);
  if (s == 429 || e == "share_rate_limited") return rate_limited(a, op, detail);
  // Must stand before the general `share_bad_token` test, whose message speaks of updating and
  // would be wrong for a delete.
  if (op == ShareOperation::Delete && (e == "share_bad_token" || s == 401 || s == 403))
    return share_error("share_cant_delete", "This link can't be deleted from this computer.", detail);
  // The same name means a damaged link to someone opening it, but a refused recipe to someone
  // sending one.
  if (e == "share_invalid")
    return op == ShareOperation::Fetch ? share_error("share_invalid", "This link is damaged.", detail)
                                       : share_error("share_refused", "The Varu servers refused this link.", detail);
  const auto bad_token = [&] {
    return share_error("share_bad_token", "This link can't be updated from this computer any more. Make a new one.",
                       detail);
  };
  if (e == "share_bad_token") return bad_token();
  // Without a name, 401 and 403 blame the edit token only for an update. Deletes were handled
  // above, and a create or fetch sends no edit token.
  if (s == 401 || s == 403) return op == ShareOperation::Update ? bad_token() : api_error(detail);
  // Reached only when no name above matched, so a service that explains its 5xx keeps its own
  // error.
  if (s >= 500) return core::CoreError::network(a.url, s);
  return api_error(detail);
}

core::Result<ShareFetched> share_api_fetch(const ServiceApiClient& client, std::string_view code) {
  auto url = code_url(client, code);
  if (!url) return core::fail(std::move(url.error()));
  auto answer = share_api_send(client.client, {"GET", *url, {}, std::nullopt}, ShareOperation::Fetch);
  if (!answer) return core::fail(std::move(answer.error()));
  return core::json::read_document(answer->body, *url, [](const core::json::Value& v) -> core::json::Read<ShareFetched> {
    ShareFetched f;
    // The trailing `true` marks a member that must be there. The two dates may be missing and then
    // stay empty, but a null one fails like a null `code`.
    VARU_TRY_VOID(core::json::read_record(
        v, {.name = "Fetched", .positional = false},
        {core::json::custom("code", [&](const core::json::Value& x) { return read_text(x, f.code); }, true),
         core::json::required("version", f.version),
         core::json::custom("spec",
                            [&](const core::json::Value& x) -> core::json::ReadStatus {
                              auto j = x.to_json(core::json::Duplicates::Refuse);
                              // A fault is stored and success returned, so the record is still
                              // read to its end; `spec` then stays null, and callers must look at
                              // `spec_fault` before using it.
                              if (!j) {
                                f.spec_fault = std::move(j).error().message;
                                return {};
                              }
                              f.spec = std::move(*j);
                              return {};
                            },
                            true),
         core::json::custom("createdAt", [&](const core::json::Value& x) { return read_text(x, f.created_at); }),
         core::json::custom("updatedAt", [&](const core::json::Value& x) { return read_text(x, f.updated_at); })}));
    return f;
  });
}

core::Result<ShareCreated> share_api_create(const ServiceApiClient& client, const content::Spec& spec,
                                            const std::optional<auth::SecretText>& access_token) {
  // No code is involved here, so `code_url` can't be used and the base is tested directly.
  if (!client.base)
    return core::fail(share_error("share_unavailable", "Share links aren't available in this version of the launcher."));
  const std::string url = *client.base + "/launcher/shares";
  ShareRequest request{"POST", url, {}, spec_body(spec)};
  if (access_token) {
    // Sized once, so no grown-out buffer keeps a piece of the token.
    std::string value;
    // 7 is the length of "Bearer ", space included, so both appends fit in the reserved room.
    value.reserve(7 + access_token->size());
    value.append("Bearer ").append(access_token->view());
    request.headers.push_back({"Authorization", std::move(value)});
  }
  auto answer = share_api_send(client.client, request, ShareOperation::Create);
  // Runs before the answer is looked at, so the token's copy is wiped after a failed call as well.
  for (auto& header : request.headers) auth::wipe(header.value);
  if (!answer) return core::fail(std::move(answer.error()));
  auto created = core::json::read_document(answer->body, url, [](const core::json::Value& v) -> core::json::Read<ShareCreated> {
    ShareCreated c;
    VARU_TRY_VOID(core::json::read_record(
        v, {.name = "Created", .positional = false},
        {core::json::custom("code", [&](const core::json::Value& x) { return read_text(x, c.code); }, true),
         core::json::custom("url", [&](const core::json::Value& x) { return read_text(x, c.url); }),
         core::json::custom("editToken", [&](const core::json::Value& x) { return read_text(x, c.edit_token); }, true)}));
    return c;
  });
  if (!created) return core::fail(std::move(created.error()));
  // A well-formed answer can still be useless: later calls refuse a code of the wrong shape, and
  // updates and deletes have only the edit token to send as proof. The error's detail quotes the
  // code but leaves the token out.
  if (!is_share_code(created->code) || created->edit_token.empty())
    return core::fail(api_error("code " + nlohmann::json(created->code).dump(-1, ' ', false,
                                                                             nlohmann::json::error_handler_t::replace)));
  return std::move(*created);
}

core::Result<ShareVersioned> share_api_update(const ServiceApiClient& client, std::string_view code,
                                              std::string_view edit_token, const content::Spec& spec) {
  auto url = code_url(client, code);
  if (!url) return core::fail(std::move(url.error()));
  // Replaces the whole recipe: the body has the same form as for a create, and the edit token
  // takes the place of the account's token.
  ShareRequest request{"PUT", *url, {{"X-Share-Token", std::string(edit_token)}}, spec_body(spec)};
  auto answer = share_api_send(client.client, request, ShareOperation::Update);
  if (!answer) return core::fail(std::move(answer.error()));
  return core::json::read_document(answer->body, *url, [](const core::json::Value& v) -> core::json::Read<ShareVersioned> {
    ShareVersioned out;
    VARU_TRY_VOID(core::json::read_record(v, {.name = "Versioned", .positional = false},
                                          {core::json::required("version", out.version)}));
    return out;
  });
}

core::Status share_api_delete(const ServiceApiClient& client, std::string_view code, std::string_view edit_token) {
  auto url = code_url(client, code);
  if (!url) return core::fail(std::move(url.error()));
  auto answer = share_api_send(client.client, {"DELETE", *url, {{"X-Share-Token", std::string(edit_token)}}, std::nullopt},
                               ShareOperation::Delete);
  // Any 2xx will do; the body isn't read, so an empty 204 is a success.
  if (!answer) return core::fail(std::move(answer.error()));
  return {};
}

}  // namespace varu::online
