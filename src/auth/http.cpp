/*
 * Sends one sign-in request and turns the answer, or its failure, into a record or error that can
 * be shown and logged. The endpoints built here supply the URLs; send strips the query from the
 * request's URL and keeps that form in the reply, and with_request_id later joins it with the
 * status and the text from body_text. Callers judge the status themselves, since send reports
 * failure only when no answer came.
 */
#include "auth/http.h"

#include <re2/re2.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "auth/msa.h"
#include "auth/secret.h"
#include "auth/secret_text.h"
#include "core/util/utf8.h"

namespace varu::auth::http {

Endpoints endpoints(std::string_view microsoft, std::string_view xbox_user, std::string_view xsts,
                    std::string_view minecraft, std::string_view session) {
  Endpoints e;
  const std::string prefix = fmt::format("{}/consumers/oauth2/v2.0", microsoft);
  e.authorize = prefix + "/authorize";
  e.token = prefix + "/token";
  e.devicecode = prefix + "/devicecode";
  e.user_authenticate = fmt::format("{}/user/authenticate", xbox_user);
  e.xsts_authorize = fmt::format("{}/xsts/authorize", xsts);
  // Trailing slashes go, so a path starting with a slash can be appended without doubling it.
  e.minecraft = std::string(minecraft);
  while (!e.minecraft.empty() && e.minecraft.back() == '/') e.minecraft.pop_back();
  e.session = std::string(session);
  return e;
}

Endpoints Endpoints::from(const core::Endpoints& table, std::optional<std::string> client_id) {
  using core::Endpoint;
  Endpoints e = endpoints(table.base(Endpoint::MicrosoftLogin), table.base(Endpoint::XboxUserAuth),
                          table.base(Endpoint::XboxXsts), table.base(Endpoint::MinecraftServices),
                          table.base(Endpoint::MinecraftSession));
  e.textures = table.base(Endpoint::MinecraftTextures);
  e.client_id = std::move(client_id);
  return e;
}

Endpoints Endpoints::from(const core::Endpoints& table) { return from(table, msa::configured_client_id()); }

std::string url_without_query(std::string_view url) {
  const auto q = url.find('?');
  return std::string(q == std::string_view::npos ? url : url.substr(0, q));
}

namespace {

// Accepts tabs and printable ASCII only. A request id ends up in error texts, so control
// characters and line breaks in a header must not get through.
bool is_header_text(std::string_view v) {
  for (const char c : v) {
    const auto u = static_cast<unsigned char>(c);
    if (!(c == '\t' || (u >= 0x20 && u < 0x7f))) return false;
  }
  return true;
}

}  // namespace

core::Result<HttpReply> send(const Context& ctx, core::HttpRequest request) {
  // Taken first because request.url is wiped below, while both the error and the reply still need
  // the address.
  const std::string url = url_without_query(request.url);
  auto answer = ctx.client.fetch(request, ctx.cancel);
  // Wiping before the result is examined covers the failure returns as well as the good answer.
  wipe(request.body);
  for (auto& h : request.headers) wipe(h.value);
  wipe(request.url);
  if (!answer) {
    // Cancellation keeps its own error: the device-code loop stops on it but retries other
    // transport failures.
    if (answer.error().kind == core::HttpFailureKind::Cancelled) return core::fail(core::CoreError::cancelled());
    return core::fail(core::CoreError::network(url, std::nullopt, core::ErrorSource(answer.error().text)));
  }
  HttpReply reply;
  reply.url = url;
  reply.status = answer->status;
  if (auto ct = answer->header("content-type"); ct && !ct->empty() && is_header_text(*ct)) {
    const std::string lower = base::lower_ascii(*ct);
    // A substring test, so types such as "application/problem+json" count as JSON too.
    reply.json = lower.find("json") != std::string::npos;
  }
  if (auto id = answer->header("x-minecraft-request-id"); id && is_header_text(*id)) reply.request_id = std::string(*id);
  reply.body = std::move(answer->body);
  return reply;
}

std::string body_text(const HttpReply& reply) {
  // Elements whose content isn't prose are dropped whole, across line breaks and in any letter
  // case; the last alternative removes a single tag and keeps the words around it.
  static const RE2 blocks("(?is)<head\\b.*?</head>|<style\\b.*?</style>|<script\\b.*?</script>|<!--.*?-->|<![^>]*>");
  static const RE2 tags("<[^>]*>");
  std::string text = core::utf8_lossy(reply.body);
  std::size_t lead = 0;
  while (lead < text.size() && base::is_ascii_space(text[lead])) ++lead;
  // Only a body that opens with "<" is treated as HTML, so a JSON body with angle brackets inside
  // a string keeps them.
  if (lead < text.size() && text[lead] == '<') {
    RE2::GlobalReplace(&text, blocks, " ");
    RE2::GlobalReplace(&text, tags, " ");
    static const RE2 nbsp("&nbsp;");
    static const RE2 amp("&amp;");
    // The order matters: "&amp;nbsp;" has to end as the literal text "&nbsp;". Decoding the
    // ampersand first would turn it into a space.
    RE2::GlobalReplace(&text, nbsp, " ");
    RE2::GlobalReplace(&text, amp, "&");
  }
  // Collapse white space (ASCII and the Unicode separators RE2 knows).
  static const RE2 spaces("[\\s\\p{Z}\\x{0B}\\x{85}]+");
  RE2::GlobalReplace(&text, spaces, " ");
  if (!text.empty() && text.front() == ' ') text.erase(0, 1);
  if (!text.empty() && text.back() == ' ') text.pop_back();
  // Masking comes before the cut, so it sees a secret whole and not a piece shortened at the
  // limit.
  text = secret::redact(text);
  // Cut at 300 scalar values.
  std::size_t count = 0, pos = 0;
  // Advances by whole decoded characters, so the cut can't split a multi-byte one: 300 two-byte
  // characters keep 600 bytes. A text of exactly 300 gets no ellipsis.
  while (pos < text.size() && count < 300) {
    pos += core::utf8_decode_at(text, pos).length;
    ++count;
  }
  if (pos < text.size()) {
    text.resize(pos);
    text += "\u2026";
  }
  return text;
}

std::string with_request_id(const HttpReply& reply) {
  std::string out = fmt::format("HTTP {} from {}", reply.status, reply.url);
  if (reply.request_id) out += fmt::format(" (request {})", *reply.request_id);
  if (auto text = body_text(reply); !text.empty()) out += ": " + text;
  return out;
}

}  // namespace varu::auth::http
