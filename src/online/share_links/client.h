// The client of the maker's share link service: publish a recipe, fetch
// one by its code, replace the recipe behind a code, withdraw a code. Every
// failed answer becomes one of the share errors (`share_*`) the front end
// shows. Calls go to the service API's base, "/launcher/shares", then
// "/CODE" for the calls addressed by a code; a bad code is `share_not_found`
// and an unset base `share_unavailable`, both before anything is sent.
// Each call takes at most 20 s; nothing is retried. The edit token goes
// only into the `X-Share-Token` header.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "auth/secret_text.h"
#include "content/share/spec.h"
#include "core/error.h"
#include "online/service_api.h"

namespace varu::online {

enum class ShareOperation { Create, Fetch, Update, Delete, Event };

using ShareAnswer = ServiceAnswer;

struct ShareFetched {
  std::string code;
  std::uint64_t version = 0;
  nlohmann::ordered_json spec;  // checked by the reader of fetched specs
  // Why `spec` couldn't be taken as JSON (a member given twice): the recipe
  // is damaged, which the reader of fetched specs reports, not the answer.
  std::optional<std::string> spec_fault;
  std::string created_at;
  std::string updated_at;
};

struct ShareCreated {
  std::string code;
  std::string url;  // read, not used: the link is built locally
  std::string edit_token;
};

struct ShareVersioned {
  std::uint64_t version = 0;
};

core::Result<ShareFetched> share_api_fetch(const ServiceApiClient& client, std::string_view code);
// With the access token of the online account, when there is one; the
// request's copy of it is wiped once the call has ended.
core::Result<ShareCreated> share_api_create(const ServiceApiClient& client, const content::Spec& spec,
                                            const std::optional<auth::SecretText>& access_token);
core::Result<ShareVersioned> share_api_update(const ServiceApiClient& client, std::string_view code,
                                              std::string_view edit_token, const content::Spec& spec);
core::Status share_api_delete(const ServiceApiClient& client, std::string_view code, std::string_view edit_token);

// Sends one prepared request (extra headers beside Accept and Content-Type)
// within 20 s: the answer for 2xx, else `share_error_from_answer`.
struct ShareRequest {
  std::string method = "GET";
  std::string url;
  core::HttpHeaders headers;
  std::optional<std::string> json_body;
};
core::Result<ShareAnswer> share_api_send(const core::HttpClient& client, const ShareRequest& request,
                                         ShareOperation operation);

// The share error of a refused answer, or `network` with the status for a
// 5xx answer the service didn't explain.
core::CoreError share_error_from_answer(const ShareAnswer& answer, ShareOperation operation);

// {"spec": the recipe}
nlohmann::ordered_json share_request_body(const content::Spec& spec);

}  // namespace varu::online
