/*
 * Looks in the managed state on every call, so one provider switches to the registered client by
 * itself.
 */
#include "app/modrinth_provider.h"

namespace varu::app {

ModrinthProvider modrinth_client_provider(const desktop::StateStore& state, core::HttpClient http) {
  return [&state, http = std::move(http)]() {
    if (auto managed = state.try_get<content::ModrinthClient>()) return managed;
    return content::modrinth_client_new(http);
  };
}

}  // namespace varu::app
