// Starting the clients of one spawn: what they share (the template, the
// target, the options, the class-data-sharing plan and this machine's
// sandbox), and the start of one client: its folder brought into shape,
// its command built and wrapped in the sandbox, its process started with
// its output in a fresh `console.log`, its `client.json` written, and the
// client registered with its exit watcher.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"
#include "dev/clients/client_cds.h"
#include "dev/clients/headless_clients.h"
#include "dev/spawn/spawn_clients.h"
#include "dev/spawn/spawn_target.h"
#include "dev/templates/template_prepare.h"
#include "game/launch/command.h"

namespace varu::dev {

class DevManager;         // dev/manager/dev_manager.h
struct TemplateServices;  // dev/templates/template_services.h

struct ClientLaunchPlan {
  SettledSpawn spawn;
  ResolvedTarget target;
  std::string minecraft;
  std::string backend;  // "vulkan" or "opengl"
  Sandbox sandbox = Sandbox::None;
  PreparedTemplate prepared;
  CdsPlan cds;
  std::filesystem::path dev_home;
  std::shared_ptr<const TemplateServices> services;
};

// The plan once the class-data sharing of the template's Java is prepared
// and this machine's sandbox is known (probed once per process). Blocking.
core::Result<ClientLaunchPlan> plan_client_launch(DevManager& manager, std::shared_ptr<const TemplateServices> services,
                                                  PreparedTemplate prepared, ResolvedTarget target,
                                                  SettledSpawn spawn, std::string backend, std::string minecraft);

// The client's game command before the sandbox: the template's game in the
// client's folder as the offline player `name`, joining the target at once,
// with the test clients' JVM arguments and the boost agent. `first` is the
// spawn's first client (the one that may write the template's archive).
game::launch::command::GameCommand client_game_command(const ClientLaunchPlan& plan, std::string_view name,
                                                       const std::filesystem::path& folder, bool first);

// Starts and registers the client of player `name`: its folder set up, its
// command (`client_game_command` in the sandbox) started. Blocking.
core::Result<std::shared_ptr<TestClient>> launch_test_client(DevManager& manager, const ClientLaunchPlan& plan,
                                                             std::string_view name, bool first);

// The start of a client whose folder is set up, with its command as given:
// standard output and error in a `console.log` emptied first (made with
// mode 0666 less the umask), the record written, the client registered in
// state launching with its exit watcher. A log that can't be opened is an
// `Io` error naming it; a process that doesn't start is
// `dev_client_launch_failed`; a process whose record
// couldn't be written is killed with its process group (nothing would ever
// stop it) and the write's error answered. Blocking.
core::Result<std::shared_ptr<TestClient>> start_test_client(DevManager& manager, const ClientLaunchPlan& plan,
                                                            std::string_view name,
                                                            const game::launch::command::GameCommand& command);

// The client's id and folder: the player name in ASCII lower case, below
// the dev home's `clients`.
std::string client_id_of(std::string_view name);

}  // namespace varu::dev
