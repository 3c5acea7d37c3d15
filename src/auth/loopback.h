// The loopback redirect server of the browser sign-in: listeners on
// 127.0.0.1 (an OS-chosen port) and ::1 (the same port, where the system
// allows it), one task per connection reading only the request head (10 s,
// 16384 bytes, 2048-byte reads; at most 8 connections are read at once, a
// new one past that shuts the oldest down), the `state` check in constant
// time, a short
// built-in page, and the outcome handed to the waiting sign-in through a
// queue of 4. The page answers the redirect before the launcher has turned
// the code into an account, so the page of a code says the sign-in goes on
// there, never that it succeeded: the launcher shows the result.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "auth/secret_text.h"
#include "base/unique_fd.h"
#include "core/async/cancel_token.h"
#include "core/error.h"

namespace varu::auth::loopback {

struct Granted {
  SecretText code;
};
struct Declined {};
struct Failed {
  core::CoreError error;
};
using RedirectOutcome = std::variant<Granted, Declined, Failed>;

enum class Page { Finishing, Cancelled, Incomplete, Expired };

struct Parsed {
  int status = 400;
  std::optional<Page> page;
  std::optional<RedirectOutcome> outcome;
};

Parsed parse_redirect(std::string_view head, std::string_view expected_state);
core::CoreError redirect_error(std::string_view error, const std::optional<std::string>& description);
std::string page_html(Page page);
// Status line, the fixed headers and the body.
std::string response(int status, const std::string& body);

struct Listeners {
  base::UniqueFd v4;
  base::UniqueFd v6;
  std::uint16_t port = 0;
};

core::Result<Listeners> listen();

// Waits for the redirect that carries the sign-in's code: serves every
// connection on a task of its own until a request hands over an outcome,
// the wait limit passes (`auth_timeout`) or `cancel` fires (`Cancelled`).
// The listeners are closed when it returns.
core::Result<SecretText> wait_for_redirect(Listeners listeners, std::string state, std::chrono::milliseconds limit,
                                           const core::async::CancelToken& cancel);

}  // namespace varu::auth::loopback
