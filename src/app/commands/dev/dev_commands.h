// The dev bench's commands that the application serves: every row of this
// folder, added to the command table in one call. Names start with "dev_",
// so the dispatcher refuses them while dev mode is off.
//
// Most of them are forwarded: the command reads its arguments by their
// kinds, sends one params member per argument under the argument's own key
// (an absent optional one as null) to the dev host method of the command's
// own name through `call_host_method`, and answers the host's result
// unchanged, or the host call's error (the host's code, message and detail,
// without params). A refused argument ends the call before any host is
// looked for or started. One table of rows drives every forwarded command.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <span>
#include <string_view>
#include <vector>

#include "app/commands/command_call.h"

namespace varu::app {

class CommandTable;

// How a forwarded command reads one argument, and what it sends for it.
enum class ArgKind {
  Text,           // a string; required
  OptionalText,   // a string, null or absent (sent as null)
  Flag,           // true or false; required
  OptionalFlag,   // a boolean, null or absent
  OptionalCount,  // an integer 0..2^64-1, null or absent (no fraction, no sign)
  OptionalTexts,  // an array of strings, null or absent
  Value,          // any JSON value, null included; the key is required
  OptionalValue,  // any JSON value, or absent
  DryRun,         // a boolean, null or absent, sent as false unless true
};

struct ForwardedArg {
  std::string_view key;
  ArgKind kind;
};

// One forwarded command: its name (also the host method's) and its command
// group ("dev", "dev_clients" or "dev_tests"). Its arguments are the host
// method's described params (`dev::host_method_params`), each read by the
// kind its description gives (a record or JSON value as `Value`, an
// enumeration as text), in the description's forwarding order
// (`core::json::forwarding_order`), but for what the row says:
struct ForwardedCommand {
  std::string_view name;
  std::string_view group;
  // The host's keys the window deliberately never sends.
  std::span<const std::string_view> withheld = {};
  // The keys the window reads by another kind than the description's.
  std::span<const ForwardedArg> kinds = {};
};

// Every forwarded dev command, in table order.
std::span<const ForwardedCommand> forwarded_dev_commands();

// The arguments of `command`, in reading order.
std::vector<ForwardedArg> forwarded_args(const ForwardedCommand& command);

// The params object of one call: `args` (a command's `forwarded_args`) read
// in order, the first refused one answering the dispatcher's refusal.
std::expected<nlohmann::ordered_json, CommandFailure> forwarded_params(std::span<const ForwardedArg> args,
                                                                       const CommandCall& call);

// Adds the forwarded commands of `group` to `table`, each a task on the
// managed state `dev` (`DevState`); each row works out its arguments once,
// when it is added.
void add_forwarded_commands(CommandTable& table, std::string_view group);

void register_dev_commands(CommandTable& table);

}  // namespace varu::app
