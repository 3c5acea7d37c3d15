// The dev server methods of the dev host: the list, creation and adoption,
// start, stop, restart and takeover, console, logs, runs and exceptions,
// statistics, files, Steward calls, snapshots, linked projects and deploys.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <span>

#include "dev/host/methods/host_row.h"

namespace varu::dev {

std::span<const HostRow> server_rows();

// `dev_server_runs_clear`'s answer: {cleared: how many kept runs went}.
nlohmann::ordered_json runs_cleared_json(std::size_t cleared);

struct ServerFolderUse;
// `dev_server_use_folder`'s answer: {folder, leadsTo?, owner, ownerIsYou,
// mode, groupWrites?, everyoneWrites, sticky, kept, taken, identity,
// message}: `identity` the folder looked at, for the confirm to give back.
nlohmann::ordered_json folder_use_json(const ServerFolderUse& use);

}  // namespace varu::dev
