// Taking the dev host's game services: spawning test clients and installing
// a workspace's client mods need them, and a process that doesn't have them
// refuses in one way.
#pragma once

#include <memory>

#include "core/error.h"
#include "dev/clients/headless_clients.h"

namespace varu::dev {

struct TemplateServices;  // dev/templates/template_services.h

// `dev_clients_unavailable` "Test clients aren't available in this launcher
// process.".
core::CoreError clients_unavailable();

// The registry's game services, or `clients_unavailable` when it has none.
core::Result<std::shared_ptr<const TemplateServices>> clients_unavailable_error(const TestClientRegistry& registry);

}  // namespace varu::dev
