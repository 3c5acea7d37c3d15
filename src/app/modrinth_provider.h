// How the content services reach the Modrinth client: the one in the managed
// state, or, before it is registered, a fresh one of their own.
#pragma once

#include <functional>
#include <memory>

#include "content/modrinth/client.h"
#include "core/http/client.h"
#include "desktop/state_store.h"

namespace varu::app {

using ModrinthProvider = std::function<std::shared_ptr<content::ModrinthClient>()>;

// Each call gives the registered client (the same shared object every time)
// or, when none is registered yet, a new client over `http` with its own
// caches, limiter and retired flag. `state` must outlive the provider.
ModrinthProvider modrinth_client_provider(const desktop::StateStore& state, core::HttpClient http);

}  // namespace varu::app
