/*
 * Signs the user in through the browser in two halves that meet in `account.pending`. The
 * signing-in call parks its state and the sending end of a channel there, opens the login page and
 * blocks on the receiving end. The callback half checks a link's state against the slot, empties
 * it and sends a code or an error through the channel. The waiting call then trades the code for
 * tokens, keeps them and reads the profile. The slot has to be filled before the browser opens, or
 * a quick callback would find nobody waiting.
 */
#include "online/account/browser_sign_in.h"

#include "auth/login.h"
#include "auth/secret.h"
#include "core/command_error.h"
#include "core/http/status_class.h"
#include "core/log.h"
#include "core/util/url_parts.h"
#include "online/account/availability.h"
#include "online/account/sign_in_callback.h"

namespace varu::online {

namespace {

constexpr std::string_view kTarget = "varu_online::account";

// Wipes a text when the scope ends, whichever way it ends.
struct WipeOnExit {
  // A reference, so the wiped string must be declared before this object and outlive it.
  std::string& text;
  ~WipeOnExit() { auth::wipe(text); }
};

struct CallbackError {
  std::string_view error;
  std::string_view code;
  std::string_view message;
};

constexpr CallbackError kCallbackErrors[] = {
    {"access_denied", "varu_signin_denied", "The sign-in was cancelled on Discord."},
    {"relink_expired", "varu_relink_expired", "The Discord change took too long. Start it again."},
    {"discord_in_use", "varu_discord_in_use",
     "That Discord already has its own Varu account with things on it. Sign in with it to use it, or contact "
     "support."},
    {"discord_no_email", "varu_discord_no_email",
     "Your Discord account has no confirmed email. Add one in Discord (User Settings \u203a My Account), confirm "
     "it, then sign in again."},
};

core::CoreError signin_failed_error(std::string detail) {
  return core::CoreError::area("varu_signin_failed", "The sign-in didn't complete. Try again.", {}, std::move(detail));
}

// Needs `callback.error` set. The name must match a table row exactly, so "Access_Denied" misses
// "access_denied" and ends as varu_signin_failed.
core::CoreError callback_error(const SignInCallback& callback) {
  const std::string& error = *callback.error;
  // The description comes from the link, so it is redacted before it enters the error: "see
  // code=secret-value" is kept as "see code=***".
  std::string detail = auth::secret::redact(error + ": " + callback.error_description.value_or(""));
  for (const CallbackError& e : kCallbackErrors)
    if (error == e.error) return core::CoreError::area(std::string(e.code), std::string(e.message), {}, detail);
  return signin_failed_error(std::move(detail));
}

// Opens the login page and waits for what the callback sends.
SignInOutcome await_code(VaruAccount& account, const OpenInBrowser& open, const std::string& state,
                         const std::string& challenge, const std::optional<auth::SecretText>& relink,
                         core::async::ChannelReceiver<SignInOutcome>& receiver) {
  auto url = varu_discord_login_url(*account.service, state, challenge, relink);
  if (!url) return core::fail(std::move(url).error());
  WipeOnExit wipe_url{*url};
  // An empty opener counts as a failed opening; calling it would throw.
  auto opened = open ? open(*url) : std::unexpected<std::string>("no browser opener");
  if (!opened)
    return core::fail(core::CoreError::area("auth_browser_failed", "Your browser couldn't be opened.", {},
                                            std::move(opened).error()));
  // The outer result tells whether something arrived in time; the inner one is the outcome itself,
  // which can be the cancellation a newer sign-in sent.
  auto got = receiver.recv(core::async::Until::timeout(account.options.sign_in_wait));
  if (got) return std::move(*got);
  if (got.error() == core::async::WaitError::TimedOut)
    return core::fail(core::CoreError::area("varu_signin_timeout", "The sign-in took too long. Try again."));
  return core::fail(core::CoreError::cancelled());
}

}  // namespace

bool same_bytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Differing bits pile up in `diff` and are never cleared: 'c' against 'd' leaves 0x07, whatever
  // follows.
  for (std::size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]));
  return diff == 0;
}

core::Result<std::string> varu_discord_login_url(std::string_view service, std::string_view state,
                                                 std::string_view challenge,
                                                 const std::optional<auth::SecretText>& relink) {
  std::string url = std::string(service) + "/oauth/discord/login";
  if (auto parsed = core::parse_url_parts(url); !parsed)
    return core::fail(
        core::CoreError::area("varu_unavailable", "The Varu API's address is invalid.", {}, std::move(parsed).error()));
  std::string query;
  append_form_pair(query, "client_id", kVaruClientId);
  append_form_pair(query, "redirect_uri", kVaruRedirectUri);
  append_form_pair(query, "state", state);
  append_form_pair(query, "code_challenge", challenge);
  append_form_pair(query, "code_challenge_method", "S256");
  if (relink) append_form_pair(query, "relink", relink->view());
  url += '?';
  url += query;
  // `query` is a second copy of the relink value, so it goes before the return.
  auth::wipe(query);
  return url;
}

core::Result<VaruAccountState> varu_account_sign_in(VaruAccount& account, const OpenInBrowser& open,
                                                    const std::optional<auth::SecretText>& relink) {
  if (!account.service) return core::fail(varu_unavailable_error());
  auto pkce = VARU_TRY(auth::login::random_token());
  const std::string state = VARU_TRY(auth::login::random_state());

  // Room for one value lets a callback deliver before `recv` has begun, even from inside the
  // opener, without the sender waiting.
  auto [sender, receiver] = core::async::bounded_channel<SignInOutcome>(1);
  // The exchange fills the slot and returns the sign-in it held in one step. The zero wait keeps
  // an older channel that is already full from holding up this one.
  if (auto older = account.pending.exchange(PendingSignIn{state, std::move(sender)}))
    (void)older->sender.send(core::fail(core::CoreError::cancelled()),
                             core::async::Until::timeout(std::chrono::seconds(0)));

  SignInOutcome code = await_code(account, open, state, pkce.challenge, relink, receiver);
  // The slot lets go of this sign-in only; a newer one stays.
  account.pending.with([&state](std::optional<PendingSignIn>& slot) {
    // A delivered callback has emptied the slot already; after a timeout or a browser that didn't
    // open it still holds this state.
    if (slot && slot->state == state) slot.reset();
  });
  if (!code) return core::fail(std::move(code).error());

  FormPairs form;
  form.emplace_back("grant_type", auth::SecretText("authorization_code"));
  form.emplace_back("code", std::move(*code));
  form.emplace_back("code_verifier", std::move(pkce.verifier));
  form.emplace_back("client_id", auth::SecretText(kVaruClientId));
  form.emplace_back("redirect_uri", auth::SecretText(kVaruRedirectUri));
  auto sent = varu_api_send(account, varu_post_form(account, *account.service + "/oauth/token", form));
  // Cleared before the result is looked at, so the code and verifier go on failure too.
  form.clear();
  if (!sent) return core::fail(std::move(sent).error());
  WipeOnExit wipe_body{sent->body};
  if (!core::is_success_status(sent->status)) {
    core::CoreError mapped = varu_api_error(*sent);
    // Being told they are signed out would mislead someone just signing in, so that code becomes
    // varu_signin_failed; others, such as varu_account_banned, pass through.
    if (core::error_code(mapped) == "varu_signed_out") return core::fail(signin_failed_error(http_error_detail(*sent)));
    return core::fail(std::move(mapped));
  }
  auto reply = VARU_TRY(read_token_reply(*sent));
  return varu_account_finish_sign_in(account, std::move(reply), false);
}

bool varu_sign_in_callback(VaruAccount& account, std::string_view link) {
  auto callback = parse_sign_in_callback(link);
  if (!callback) return false;
  std::optional<auth::SecretText> code;
  if (callback->code) code = auth::SecretText::take(*callback->code);
  account.pending.with([&](std::optional<PendingSignIn>& slot) {
    if (!slot) {
      core::log::info(kTarget, "a Varu sign-in callback came with no sign-in waiting; ignored");
      return;
    }
    // A link with neither an error nor a code leaves the sign-in waiting, as does a wrong or
    // absent state, so a stray link can't end it.
    if (!callback->state || !same_bytes(*callback->state, slot->state) || (!callback->error && !code)) {
      core::log::info(kTarget, "a Varu sign-in callback for another sign-in; ignored");
      return;
    }
    SignInOutcome outcome =
        callback->error ? SignInOutcome(core::fail(callback_error(*callback))) : SignInOutcome(std::move(*code));
    // Moved out first because the reset destroys the slot's sender; the empty slot then turns a
    // second callback away.
    PendingSignIn taken = std::move(*slot);
    slot.reset();
    // A sign-in that no longer listens drops the value.
    (void)taken.sender.send(std::move(outcome), core::async::Until::timeout(std::chrono::seconds(0)));
  });
  return true;
}

core::Result<VaruAccountState> varu_account_finish_sign_in(VaruAccount& account, TokenReply reply,
                                                           bool recovery_default) {
  bool recovery = false;
  {
    auto guard = account.sign_in.lock(core::async::Until::forever());
    if (!guard) return core::fail(core::CoreError::cancelled());
    recovery = keep_varu_sign_in(account, **guard, std::move(reply), recovery_default);
  }
  // Set before the profile read, so a read that fails for the network still leaves a signed-in
  // view.
  update_varu_account_state(account, [recovery](VaruAccountState& s) {
    s.signed_in = true;
    s.recovery = recovery;
  });
  auto refreshed = varu_account_refresh_profile(account);
  if (refreshed) return refreshed;
  if (core::error_code(refreshed.error()) == "varu_signed_out") return core::fail(std::move(refreshed).error());
  core::log::warn(kTarget, "Varu profile after sign-in failed [{}]", core::error_code(refreshed.error()));
  return varu_account_snapshot(account);
}

}  // namespace varu::online
