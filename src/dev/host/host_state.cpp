#include "dev/host/host_state.h"

#include "dev/bots/run_shared.h"
#include "dev/share/share_registry.h"

namespace varu::dev {

HostState::HostState() : shares(std::make_shared<Shares>()), bot_tests(std::make_shared<BotTests>()) {}

}  // namespace varu::dev
