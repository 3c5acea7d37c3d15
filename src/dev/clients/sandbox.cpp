/*
 * Finds the strongest sandbox that works here by really running a trivial command in it, and puts
 * a client's command behind the matching prefix. The probe's answer is kept in the caller's cell,
 * and the wrapping takes the kind as an argument, so it runs no probe itself.
 */
#include "dev/clients/sandbox.h"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "dev/clients/quiet_run.h"

namespace varu::dev {

namespace {

Sandbox run_probes(const SandboxProbe& probe) {
  // A program that is missing, fails or overruns the limit gives false alike, and the next weaker
  // kind is tried. At worst both limits pass in turn, 10 seconds with the defaults.
  if (run_quietly({probe.systemd_run, "--user", "--scope", "--quiet", "--collect", "-p", "MemoryMax=64M", "-p",
                   "CPUWeight=20", "--", "true"},
                  probe.limit))
    return Sandbox::Systemd;
  if (run_quietly({probe.nice, "-n", "10", "true"}, probe.limit)) return Sandbox::Nice;
  return Sandbox::None;
}

}  // namespace

Sandbox probe_sandbox(SandboxCell& cell, const SandboxProbe& probe) {
  return cell.get_or_init([&] { return run_probes(probe); });
}

game::launch::command::GameCommand wrap_in_sandbox(game::launch::command::GameCommand command, Sandbox sandbox,
                                                   std::string_view unit, std::uint32_t memory_cap_mb) {
  std::vector<std::string> front;
  switch (sandbox) {
    case Sandbox::None:
      return command;
    case Sandbox::Nice:
      front = {"nice", "-n", "10"};
      break;
    case Sandbox::Systemd:
      // The closing "--" ends systemd-run's own options, so the game's arguments can't be taken
      // for them.
      front = {"systemd-run",
               "--user",
               "--scope",
               "--quiet",
               "--collect",
               fmt::format("--unit={}", unit),
               "-p",
               fmt::format("MemoryMax={}M", memory_cap_mb),
               "-p",
               "CPUWeight=20",
               "--"};
      break;
  }
  // The prefix's first word becomes the program, the rest leads the arguments. The old program
  // must be added before it is overwritten below.
  std::vector<std::string> args(front.begin() + 1, front.end());
  args.push_back(command.program.string());
  args.insert(args.end(), std::make_move_iterator(command.args.begin()), std::make_move_iterator(command.args.end()));
  command.program = front.front();
  command.args = std::move(args);
  return command;
}

}  // namespace varu::dev
