// The dev host's whole life (`varu-launcher --dev-host`): one per data
// folder, held by the lock `host.lock` in the dev home. It builds the dev
// server manager and the shared services, re-adopts the servers that still
// run, binds its API on 127.0.0.1 with a port the system picks, announces
// itself in `host.json`, serves until it is told to stop (the method
// `dev_host_shutdown`, SIGINT or SIGTERM, or the end of its lifeline), then
// stops what it owns: its servers only when the shutdown call asked for it
// or the lifeline ended, in reverse start order; the others keep running for
// the next host to adopt.
#pragma once

#include <filesystem>
#include <memory>

#include "core/async/cancel_token.h"
#include "core/error.h"
#include "dev/manager/dev_manager.h"

namespace varu::auth::accounts {
class Accounts;
}

namespace varu::dev {

// Runs the host; returns after its shut-down, or at the first failing start
// step (`dev_host_running` "A dev host already runs for this launcher." when
// another host holds the lock for 500 ms). `accounts` is the account store,
// none when it couldn't be read. `lifeline`, when not -1, is the read end of
// a pipe nothing writes to, held open by the process that started the host
// for a test: its closing stops the host as a shut-down with its servers.
core::Status dev_host(const std::filesystem::path& data_root, std::shared_ptr<auth::accounts::Accounts> accounts,
                      int lifeline = -1);

// The reaper of idle lean test clients: every 60 s (the first look at
// once) it stops the lean clients unused for longer than the dev settings'
// `clientIdleMinutes` (0: never). Ends when `shutdown` is cancelled.
void stop_idle_lean_clients(DevManager& manager, const core::async::CancelToken& shutdown);

}  // namespace varu::dev
