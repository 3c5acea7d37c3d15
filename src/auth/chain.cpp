#include "auth/chain.h"

#include <fmt/format.h>

#include "auth/minecraft.h"
#include "auth/msa.h"
#include "auth/xbox.h"
#include "base/check.h"
#include "core/async/runtime.h"
#include "core/command_error.h"
#include "core/log.h"
#include "core/util/time.h"

namespace varu::auth::chain {

namespace {

constexpr std::string_view kTarget = "varu_auth::chain";
constexpr std::int64_t kLinkMargin = 300;
constexpr std::string_view kRateLimited =
    "Minecraft's servers got too many sign-in requests from this network. Wait a minute, then try again.";
constexpr std::string_view kNeedsLogin = "Your Microsoft sign-in has expired. Sign in again.";

core::CoreError needs_login(std::string detail) {
  return core::CoreError::area("auth_needs_login", std::string(kNeedsLogin), {}, std::move(detail));
}

core::CoreError xbox_failed_no_uhs() {
  return core::CoreError::area("auth_xbox_failed", "Xbox sign-in failed. Try again later.", {},
                               "no user hash in the Xbox answer");
}

struct Done {};
struct RateLimitedPass {};
struct RefusedPass {
  TokenKind kind;
};
using AttemptResult = std::variant<Done, RefusedPass, RateLimitedPass, core::CoreError>;

struct Identity {
  std::optional<std::string> xuid, gamertag;
};

template <class T>
bool usable(const std::optional<T>& slot, std::int64_t now, std::int64_t limit) {
  return slot && slot->expires_at - now >= limit;
}

void stage(const ChainContext& ctx, std::string code, std::string text) {
  if (ctx.progress) ctx.progress->set_stage(core::Phrase{std::move(code), {}, std::move(text)});
}

std::optional<std::string> non_empty(const std::optional<std::string>& s) {
  if (!s || s->empty()) return std::nullopt;
  return s;
}

AttemptResult attempt(const ChainContext& ctx, Secrets& s, Identity& identity, bool want_identity,
                      bool& renewed_from_microsoft) {
  if (auto open = ctx.gate->check(); !open) return std::move(open).error();
  const std::int64_t now = ctx.now();
  int entry;
  if (usable(s.xsts, now, kLinkMargin))
    entry = 6;
  else if (usable(s.xbox, now, kLinkMargin))
    entry = 5;
  else if (usable(s.ms_access, now, kLinkMargin))
    entry = 4;
  else
    entry = 3;

  if (entry <= 3) {
    if (!s.ms_refresh_token) return needs_login("no Microsoft refresh token stored");
    stage(ctx, "renewingMicrosoft", "Renewing your Microsoft sign-in");
    msa::Form form{{"client_id", SecretText(ctx.client_id)},
                   {"grant_type", SecretText(std::string_view("refresh_token"))},
                   {"refresh_token", *s.ms_refresh_token},
                   {"scope", SecretText(msa::kScope)}};
    auto answer = msa::request_token(*ctx.http, msa::GrantKind::RefreshToken, form);
    if (!answer) return std::move(answer).error();
    if (answer->refresh_token) s.ms_refresh_token = std::move(answer->refresh_token);
    s.ms_access = ExpiringToken{std::move(answer->access_token),
                                ctx.now() + static_cast<std::int64_t>(answer->expires_in)};
    s.xbox.reset();
    s.xsts.reset();
    if (ctx.store && ctx.account_id) {
      if (auto saved = save_secrets(ctx.store, *ctx.account_id, s); !saved)
        core::log::warn(kTarget, "couldn't save the rotated refresh token: {}",
                        core::error_detail(saved.error()).value_or(""));
    }
    renewed_from_microsoft = true;
  }
  if (entry <= 4) {
    stage(ctx, "signingInXbox", "Signing in to Xbox");
    if (!s.ms_access) return RefusedPass{TokenKind::MsAccess};
    auto step = xbox::user_token(*ctx.http, s.ms_access->token.view());
    if (std::holds_alternative<xbox::Refused>(step)) return RefusedPass{TokenKind::MsAccess};
    if (auto* e = std::get_if<core::CoreError>(&step)) return std::move(*e);
    auto token = xbox::token_from_answer(std::move(std::get<xbox::XboxResponse>(step)), ctx.now());
    if (!token) return xbox_failed_no_uhs();
    s.xbox = std::move(*token);
  }
  if (entry <= 5) {
    if (!s.xbox) return RefusedPass{TokenKind::Xbox};
    const bool both = want_identity && !identity.xuid;
    xbox::StepResult main_step;
    if (both) {
      // The identity request runs beside the main one; only its answer counts.
      const http::Context* http = ctx.http;
      auto side = core::async::spawn_blocking([http, user_token = s.xbox->token] {
        return xbox::xsts(*http, user_token.view(), xbox::kXboxRelyingParty);
      });
      main_step = xbox::xsts(*ctx.http, s.xbox->token.view(), xbox::kMinecraftRelyingParty);
      auto side_result = side.join(core::async::Until::forever());
      if (side_result) {
        if (auto* answer = std::get_if<xbox::XboxResponse>(&*side_result); answer && !answer->xui.empty()) {
          identity.xuid = non_empty(answer->xui.front().xid);
          identity.gamertag = non_empty(answer->xui.front().gtg);
        }
      }
    } else {
      main_step = xbox::xsts(*ctx.http, s.xbox->token.view(), xbox::kMinecraftRelyingParty);
    }
    if (std::holds_alternative<xbox::Refused>(main_step)) return RefusedPass{TokenKind::Xbox};
    if (auto* e = std::get_if<core::CoreError>(&main_step)) return std::move(*e);
    auto token = xbox::token_from_answer(std::move(std::get<xbox::XboxResponse>(main_step)), ctx.now());
    if (!token) return xbox_failed_no_uhs();
    s.xsts = std::move(*token);
  }
  stage(ctx, "startingSession", "Starting your Minecraft session");
  if (!s.xsts) return RefusedPass{TokenKind::Xsts};
  auto login = minecraft::login_with_xbox(*ctx.http, *s.xsts);
  if (auto* ok = std::get_if<minecraft::LoginResponse>(&login)) {
    s.minecraft = ExpiringToken{std::move(ok->access_token), ctx.now() + static_cast<std::int64_t>(ok->expires_in)};
    return Done{};
  }
  if (std::holds_alternative<xbox::Refused>(login)) return RefusedPass{TokenKind::Xsts};
  if (std::holds_alternative<minecraft::RateLimited>(login)) return RateLimitedPass{};
  return std::move(std::get<core::CoreError>(login));
}

}  // namespace

std::int64_t unix_now() { return static_cast<std::int64_t>(core::now_unix_secs()); }

core::Status RateGate::check() const {
  base::MutexLock lock(mutex_);
  const auto now = core::async::Clock::now();
  if (!until_ || now >= *until_) return {};
  const auto left = std::chrono::duration_cast<std::chrono::seconds>(*until_ - now).count() + 1;
  return core::fail(core::CoreError::area("auth_rate_limited", std::string(kRateLimited), {},
                                          fmt::format("waiting {} s after HTTP 429 from login_with_xbox", left)));
}

void RateGate::note_429() {
  base::MutexLock lock(mutex_);
  if (!until_) count_ = 0;
  until_ = core::async::Clock::now() + std::chrono::seconds(30) * (1u << std::min<std::uint32_t>(count_, 2));
  ++count_;
}

void RateGate::clear() {
  base::MutexLock lock(mutex_);
  until_.reset();
}

core::Result<ChainOutcome> refresh(const ChainContext& given, Secrets& secrets, std::int64_t margin,
                                   bool want_identity) {
  VARU_DCHECK(given.http && given.gate);
  ChainContext ctx = given;
  if (!ctx.now) ctx.now = unix_now;
  if (usable(secrets.minecraft, ctx.now(), margin)) return ChainOutcome{};
  int retries = 0;
  bool renewed_from_microsoft = false;
  Identity identity;
  for (;;) {
    auto result = attempt(ctx, secrets, identity, want_identity, renewed_from_microsoft);
    if (std::holds_alternative<Done>(result)) {
      // A finished pass leaves the Minecraft token the launch session carries.
      VARU_DCHECK(secrets.minecraft.has_value());
      ctx.gate->clear();
      return ChainOutcome{identity.xuid, identity.gamertag, true};
    }
    if (std::holds_alternative<RateLimitedPass>(result)) {
      ctx.gate->note_429();
      return core::fail(core::CoreError::area("auth_rate_limited", std::string(kRateLimited), {},
                                              "HTTP 429 from login_with_xbox"));
    }
    if (auto* e = std::get_if<core::CoreError>(&result)) return core::fail(std::move(*e));
    const TokenKind kind = std::get<RefusedPass>(result).kind;
    const TokenKind level = retries == 0 ? kind : TokenKind::MsAccess;
    if (retries <= 1 && (level != TokenKind::MsAccess || !renewed_from_microsoft)) {
      core::log::info(kTarget, "{} token refused, renewing from {}", token_kind_name(kind), token_kind_name(level));
      secrets.zeroize(level);
      ++retries;
      continue;
    }
    if (kind == TokenKind::Xbox) return core::fail(xbox::xsts_error(2148916262ULL));
    return core::fail(needs_login(fmt::format("{} token still refused after renewing the chain", token_kind_name(kind))));
  }
}

}  // namespace varu::auth::chain
