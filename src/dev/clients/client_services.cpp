/*
 * Hands out a registry's game services and turns a null pointer into the one error that says this
 * process can't run test clients.
 */
#include "dev/clients/client_services.h"

#include "dev/templates/template_services.h"

namespace varu::dev {

core::CoreError clients_unavailable() {
  return core::CoreError::area("dev_clients_unavailable", "Test clients aren't available in this launcher process.");
}

core::Result<std::shared_ptr<const TemplateServices>> clients_unavailable_error(const TestClientRegistry& registry) {
  auto services = registry.services();
  if (!services) return core::fail(clients_unavailable());
  return services;
}

}  // namespace varu::dev
