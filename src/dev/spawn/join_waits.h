// The fixed waits of a test client's way into the game, in one record so
// that tests can shorten them; the defaults are the ones the bench uses.
#pragma once

#include <chrono>

namespace varu::dev {

struct JoinWaits {
  // How long the target's log is watched for the player's arrival through
  // a proxy, before and after the `then` command.
  std::chrono::milliseconds landing{8'000};
  std::chrono::milliseconds landing_after_then{25'000};
  // How long a client back in the menu after joining may take to try again.
  std::chrono::milliseconds menu_grace{3'000};
  // How often the client's log is read for a disconnect while it joins, and
  // for its connect line while it is in the menu without having joined.
  std::chrono::milliseconds disconnect_poll{2'000};
  // How often the server's log is asked for the join line.
  std::chrono::milliseconds log_poll{500};
  // The limit of the `then` command's tool call.
  std::chrono::milliseconds then_call{20'000};
};

}  // namespace varu::dev
