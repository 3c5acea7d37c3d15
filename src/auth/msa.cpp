/*
 * Talks to Microsoft's token endpoints: it checks the configured client id, encodes and posts
 * forms, repeats requests during outages, and turns answers into tokens or launcher errors. A
 * token request goes through request_token to send_with_retry, which builds each request with
 * form_post and returns the last reply whatever its status. A success is parsed into a
 * TokenResponse; a failure goes through read_ms_error and classify, whose result decides both
 * whether to retry and which error the user sees. That shared classification means a change to its
 * order affects retries and messages together.
 */
#include "auth/msa.h"

#include <cstdlib>

#include <fmt/format.h>

#include "auth/text.h"
#include "base/hex_digit.h"
#include "base/percent.h"
#include "core/async/wait.h"
#include "core/http/status_class.h"
#include "core/json/record.h"
#include "core/log.h"
#include "core/util/decimal.h"
#include "core/util/utf8.h"

#ifndef VARU_BUILTIN_MSA_CLIENT_ID
// No Microsoft application of this build: sign-in needs VARU_MSA_CLIENT_ID.
#define VARU_BUILTIN_MSA_CLIENT_ID ""
#endif

namespace varu::auth::msa {

namespace {

// A non-negative whole number sent as a JSON number or as a decimal string.
core::json::Read<std::uint64_t> read_number(const core::json::Value& v);

constexpr std::string_view kTarget = "varu_auth::msa";

core::CoreError coded(std::string_view code, std::string_view message, std::optional<std::string> detail) {
  return core::CoreError::area(std::string(code), std::string(message), {}, std::move(detail));
}

constexpr std::string_view kNotConfigured =
    "This build of Varu Launcher has no Microsoft app id, so Microsoft sign-in is unavailable.";
constexpr std::string_view kLoginFailed = "Microsoft sign-in didn't complete. Try again.";

// The field keeps a reference to out and writes it when the record is read, so out must outlive
// the read_record call. A value that is not a string fails the read and leaves out untouched.
core::json::Field secret_text_field(std::string_view key, SecretText& out, bool required) {
  return core::json::custom(
      key,
      [&out](const core::json::Value& v) -> core::json::ReadStatus {
        auto s = v.string();
        if (!s) return std::unexpected(std::move(s).error());
        out = SecretText::take(*s);
        return {};
      },
      required);
}

// Holds a reference to out in the same way. When required is false and the key is absent, out
// keeps the default its struct gave it.
core::json::Field number_field(std::string_view key, std::uint64_t& out, bool required) {
  return core::json::custom(
      key,
      [&out](const core::json::Value& v) -> core::json::ReadStatus {
        auto n = read_number(v);
        if (!n) return std::unexpected(std::move(n).error());
        out = *n;
        return {};
      },
      required);
}

}  // namespace

// Only an unset variable falls back to the built-in id. A variable that is set but empty or blank
// is still taken, trims to nothing and gives nullopt.
std::optional<std::string> configured_client_id() {
  const char* raw = std::getenv("VARU_MSA_CLIENT_ID");
  std::string id = core::trimmed_unicode(raw ? std::string_view(raw) : std::string_view(VARU_BUILTIN_MSA_CLIENT_ID));
  if (id.empty()) return std::nullopt;
  return id;
}

// Returns the trimmed id if it has the 8-4-4-4-12 shape of hexadecimal groups. A missing id and a
// malformed one share the code auth_not_configured and differ only in the detail.
core::Result<std::string> check_client_id(const http::Endpoints& endpoints) {
  const std::string id = core::trimmed_unicode(endpoints.client_id.value_or(""));
  if (id.empty())
    return core::fail(coded("auth_not_configured", kNotConfigured,
                            "VARU_MSA_CLIENT_ID was not set when this build was made or started."));
  static constexpr std::size_t kGroups[] = {8, 4, 4, 4, 12};
  // group counts the dashes seen so far and run the characters since the last one. For a
  // well-formed id the dashes close runs of 8, 4, 4 and 4, and the loop ends with group 4 and run
  // 12.
  std::size_t group = 0, run = 0;
  bool ok = true;
  for (const char c : id) {
    if (c == '-') {
      // The group test comes first so that kGroups is indexed here only by 0 to 3. A fifth dash
      // fails on it without a look at the run.
      if (group >= 4 || run != kGroups[group]) ok = false;
      ++group;
      run = 0;
      continue;
    }
    if (!base::is_hex_digit(c)) ok = false;
    ++run;
  }
  // No dash follows the last group, so its length is checked here. An id with too few dashes also
  // fails here: three of them leave group at 3.
  if (group != 4 || run != kGroups[4]) ok = false;
  if (!ok)
    return core::fail(coded("auth_not_configured", kNotConfigured,
                            fmt::format("VARU_MSA_CLIENT_ID is not an Azure application (client) id: \"{}\".", id)));
  return id;
}

namespace {

// Accepts both 3600 and "3600". A string that is not a decimal number fitting 64 unsigned bits is
// reported as an invalid value, not read as zero.
core::json::Read<std::uint64_t> read_number(const core::json::Value& v) {
  if (v.is_string()) {
    auto s = v.string();
    if (!s) return std::unexpected(std::move(s).error());
    if (const auto n = core::parse_decimal<std::uint64_t>(*s)) return *n;
    return std::unexpected(v.invalid_value("a whole number of seconds"));
  }
  return v.integer<std::uint64_t>();
}

}  // namespace

// Only access_token is required. Without expires_in the token keeps the struct's default of 3600
// seconds.
core::Result<TokenResponse> read_token_response(std::string_view body, std::string_view context) {
  return core::json::read_document(body, context, [](const core::json::Value& v) -> core::json::Read<TokenResponse> {
    TokenResponse t;
    VARU_TRY_VOID(core::json::read_record(
        v, {.name = "TokenResponse"},
        {secret_text_field("access_token", t.access_token, true),
         core::json::custom("refresh_token",
                            [&t](const core::json::Value& x) -> core::json::ReadStatus {
                              // A null refresh token is treated as an absent one, so refresh_token
                              // stays empty and the read goes on.
                              if (x.is_null()) return {};
                              auto s = x.string();
                              if (!s) return std::unexpected(std::move(s).error());
                              t.refresh_token = SecretText::take(*s);
                              return {};
                            }),
         number_field("expires_in", t.expires_in, false)}));
    return t;
  });
}

core::Result<DeviceCode> read_device_code(std::string_view body, std::string_view context) {
  return core::json::read_document(body, context, [](const core::json::Value& v) -> core::json::Read<DeviceCode> {
    DeviceCode d;
    // The codes, the address and expires_in must all be present, since the user cannot finish the
    // sign-in without them. A missing interval keeps the default of 5.
    VARU_TRY_VOID(core::json::read_record(
        v, {.name = "DeviceCode"},
        {secret_text_field("device_code", d.device_code, true), core::json::required("user_code", d.user_code),
         core::json::required("verification_uri", d.verification_uri), number_field("expires_in", d.expires_in, true),
         number_field("interval", d.interval, false), core::json::field("message", d.message)}));
    return d;
  });
}

// Only "error" is required, so nullopt means the body is not a Microsoft error, for example an
// HTML page from a proxy. Callers then judge by the HTTP status alone.
std::optional<MsError> read_ms_error(std::string_view body) {
  auto r = core::json::read_document(body, "error", [](const core::json::Value& v) -> core::json::Read<MsError> {
    MsError e;
    VARU_TRY_VOID(core::json::read_record(
        v, {.name = "MsError"},
        {core::json::required("error", e.error), core::json::field("error_description", e.error_description),
         core::json::field("error_codes", e.error_codes), core::json::field("trace_id", e.trace_id),
         core::json::field("correlation_id", e.correlation_id)}));
    return e;
  });
  if (!r) return std::nullopt;
  return std::move(*r);
}

// The first matching test wins, and names and numeric codes are mixed on purpose of precedence: an
// early name overrides any code, while a later name such as invalid_grant applies only if no code
// before it matched. Moving a test can change the result for answers that carry both.
MsErrorKind classify(const MsError& e) {
  const std::string& t = e.error;
  // The first code as a plain value beside its flag: an optional here makes
  // the optimiser warn that its value may be read uninitialised.
  const bool has_code = !e.error_codes.empty();
  const std::uint64_t code = has_code ? e.error_codes[0] : 0;
  const auto code_is = [&](std::initializer_list<std::uint64_t> set) {
    // has_code is tested first so that the placeholder 0 of an answer without codes is never
    // compared as if Microsoft had sent it. Codes after the first are ignored.
    return has_code && std::find(set.begin(), set.end(), code) != set.end();
  };
  if (t == "slow_down") return MsErrorKind::SlowDown;
  if (t == "access_denied") return MsErrorKind::Declined;
  bool skip_to_codes = false;
  // "expired_token" has 13 characters, as do "invalid_grant" and "invalid_scope". Code 70019 makes
  // any of them Expired. The block skipped for this length tests only names of other lengths and
  // the same code 70019, so skipping it loses no match.
  if (t.size() == 13) {
    if (code_is({70019}) || t == "expired_token") return MsErrorKind::Expired;
    skip_to_codes = true;
  }
  if (!skip_to_codes) {
    if (t == "authorization_pending") return MsErrorKind::Pending;
    if (t == "authorization_declined") return MsErrorKind::Declined;
    // Comes after the two authorization names, so authorization_pending with code 70019 still
    // counts as Pending.
    if (code_is({70019})) return MsErrorKind::Expired;
    if (t == "server_error" || t == "temporarily_unavailable") return MsErrorKind::Unavailable;
  }
  // Tested before the remaining names, so invalid_grant with code 70012 is Unavailable. That makes
  // send_with_retry try again, where InvalidGrant would end the attempt.
  if (code_is({50196, 70012})) return MsErrorKind::Unavailable;
  if (t == "invalid_scope" || t == "invalid_client" || t == "unauthorized_client") return MsErrorKind::Misconfigured;
  if (code_is({50011, 70011, 700016, 7000218})) return MsErrorKind::Misconfigured;
  if (t == "login_required" || t == "consent_required" || t == "interaction_required")
    return MsErrorKind::NeedsInteraction;
  if (code_is({65001})) return MsErrorKind::NeedsInteraction;
  // Last of the names, so a more specific code decides first: invalid_grant with 65001 is
  // NeedsInteraction, and with 7000218 it is Misconfigured.
  if (t == "invalid_grant") return MsErrorKind::InvalidGrant;
  return MsErrorKind::Other;
}

// With the first code 70019 and the error "expired_token" this gives "AADSTS70019 expired_token".
// The trace and correlation ids are added only when both are present.
std::string ms_error_detail(const MsError& e) {
  std::string out = e.error_codes.empty() ? e.error : fmt::format("AADSTS{} {}", e.error_codes[0], e.error);
  if (e.trace_id && e.correlation_id) out += fmt::format(" (trace {}, correlation {})", *e.trace_id, *e.correlation_id);
  return out;
}

// The grant matters only for InvalidGrant and NeedsInteraction: a refused refresh token means the
// user must sign in again, while the same answer to a fresh sign-in is a failed attempt. Pending
// and SlowDown reach the default and become auth_login_failed, so a caller that polls must call
// classify itself before coming here.
core::CoreError error_from_ms(const MsError& e, GrantKind grant) {
  const std::string detail = ms_error_detail(e);
  switch (classify(e)) {
    // A refusal by the user is reported as a cancellation, so the detail text is not passed on.
    case MsErrorKind::Declined: return core::CoreError::cancelled();
    case MsErrorKind::Expired:
      return coded("auth_code_expired", "The sign-in code expired. Start again to get a new one.", detail);
    case MsErrorKind::Misconfigured:
      return coded("auth_app_misconfigured", "Microsoft sign-in isn't set up correctly in this build of Varu Launcher.",
                   detail);
    case MsErrorKind::Unavailable:
      return coded("auth_microsoft_unavailable",
                   "Microsoft's sign-in service isn't responding. Try again in a few minutes.", detail);
    case MsErrorKind::InvalidGrant:
    case MsErrorKind::NeedsInteraction:
      if (grant == GrantKind::RefreshToken)
        return coded("auth_needs_login", "Your Microsoft sign-in has expired. Sign in again.", detail);
      return coded("auth_login_failed", kLoginFailed, detail);
    default: return coded("auth_login_failed", kLoginFailed, detail);
  }
}

// A readable Microsoft error decides even when the status is 500 or more. Only without one does
// the status count: below 500 it is a failed login, from 500 on a network error.
core::CoreError error_from_answer(const http::HttpReply& reply, GrantKind grant) {
  if (auto e = read_ms_error(reply.body)) {
    core::log::warn(kTarget, "Microsoft sign-in error {}: {}", ms_error_detail(*e), e->error_description.value_or(""));
    return error_from_ms(*e, grant);
  }
  if (reply.status < 500) return coded("auth_login_failed", kLoginFailed, http::with_request_id(reply));
  return core::CoreError::network(reply.url, reply.status);
}

namespace {

// The form encoding of `form` ("application/x-www-form-urlencoded").
SecretText form_body(const Form& form) {
  SecretText out;
  // Form coding that keeps the marks Java's URL encoder keeps.
  const auto encode = [&out](std::string_view s) {
    // The encoded piece is a second plain copy of a value that may be secret, so it is wiped as
    // soon as it has been appended.
    std::string piece = base::form_encode(s, base::kJavaFormMarks);
    out.append(piece);
    wipe(piece);
  };
  bool first = true;
  // Pairs are written in the order of the form, joined by "&" with none before the first: a with 1
  // and b with 2 give "a=1&b=2".
  for (const auto& [name, value] : form) {
    if (!first) out.append("&");
    first = false;
    encode(name);
    out.append("=");
    encode(value.view());
  }
  return out;
}

}  // namespace

core::HttpRequest form_post(std::string url, const Form& form) {
  core::HttpRequest r;
  r.method = "POST";
  r.url = std::move(url);
  r.headers = {{"content-type", "application/x-www-form-urlencoded"}, {"accept", "application/json"}};
  r.body = std::string(form_body(form).view());
  return r;
}

namespace {

// Whole seconds print as seconds and anything else as milliseconds: 2000 gives "2s", 1500 gives
// "1500ms".
std::string duration_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
  return fmt::format("{}ms", d.count());
}

}  // namespace

// With n configured delays at most n + 1 requests are sent, so two delays allow three. A reply
// that is not retried, or is still failing after the last delay, is returned as a normal result,
// so the caller must check its status. A failure of http::send itself is returned at once without
// a retry.
core::Result<http::HttpReply> send_with_retry(const http::Context& ctx, const std::string& url, const Form& form) {
  std::size_t next_delay = 0;
  for (;;) {
    // The request is built anew on each pass because http::send takes it over.
    auto reply = VARU_TRY(http::send(ctx, form_post(url, form)));
    if (core::is_success_status(reply.status)) return reply;
    bool retryable;
    // A readable error outranks the status: a 400 with "temporarily_unavailable" is retried, and a
    // 503 with "invalid_grant" is not. The status decides only when the body holds no Microsoft
    // error.
    if (auto e = read_ms_error(reply.body))
      retryable = classify(*e) == MsErrorKind::Unavailable;
    else
      retryable = reply.status >= 500;
    if (!retryable || next_delay >= ctx.endpoints.retry_delays.size()) return reply;
    const auto delay = ctx.endpoints.retry_delays[next_delay++];
    core::log::info(kTarget, "Microsoft answered {}, retrying in {}", reply.status, duration_text(delay));
    // A context without a cancel token leaves this empty, and the pause then simply runs its
    // length. With a token, a cancel during the pause ends the call as cancelled and no further
    // request is sent.
    std::optional<core::async::CancelToken> token;
    if (ctx.cancel) token = *ctx.cancel;
    if (!core::async::sleep_for(delay, token)) return core::fail(core::CoreError::cancelled());
  }
}

// Callers get either parsed tokens or a launcher error; the grant is used only to choose that
// error.
core::Result<TokenResponse> request_token(const http::Context& ctx, GrantKind grant, const Form& form) {
  auto reply = VARU_TRY(send_with_retry(ctx, ctx.endpoints.token, form));
  if (core::is_success_status(reply.status)) {
    auto t = read_token_response(reply.body, reply.url);
    // Runs after the parse, which reads this buffer, and whether or not it succeeded, so the
    // tokens do not stay behind in the reply text.
    wipe(reply.body);
    return t;
  }
  return core::fail(error_from_answer(reply, grant));
}

}  // namespace varu::auth::msa
