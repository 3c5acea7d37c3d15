// The sandbox a test client runs in: which one this machine offers (probed
// once per host process) and the wrapping of a client's command in it. A
// systemd user scope caps the client's memory and lowers its CPU weight;
// `nice` only lowers its priority; `none` runs it as it is.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/async/once_slot.h"
#include "dev/clients/client_info.h"
#include "game/launch/command.h"

namespace varu::dev {

// The probe's answer for the life of the host process; concurrent callers
// wait for the first probe and take its result.
using SandboxCell = core::async::OnceSlot<Sandbox>;

// The programs the probe tries, and how long each may take.
struct SandboxProbe {
  std::string systemd_run = "systemd-run";
  std::string nice = "nice";
  std::chrono::milliseconds limit{5000};
};

// `systemd` when a user scope runs "true" (64 MiB cap, CPU weight 20) and
// exits 0, else `nice` when "nice -n 10 true" does, else `none`. Runs the
// probes only when the cell is empty. Blocking; never fails.
Sandbox probe_sandbox(SandboxCell& cell, const SandboxProbe& probe = {});

// The command inside the sandbox: `none` unchanged; `nice` behind
// "nice -n 10"; `systemd` behind "systemd-run --user --scope --quiet
// --collect --unit={unit} -p MemoryMax={cap}M -p CPUWeight=20 --". The
// working folder stays.
game::launch::command::GameCommand wrap_in_sandbox(game::launch::command::GameCommand command, Sandbox sandbox,
                                                   std::string_view unit, std::uint32_t memory_cap_mb);

}  // namespace varu::dev
