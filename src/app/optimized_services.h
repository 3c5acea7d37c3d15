// The services the optimized instances work with, taken from the
// application's managed state when the work asks for them: the game state,
// the game's install services, the content installs with the managed
// Modrinth client, the Java probes, and usage data for each instance made.
#pragma once

namespace varu::content {
struct OptimizedServices;  // content/pack/optimized.h
}  // namespace varu::content

namespace varu::desktop {
class App;  // desktop/app.h
}  // namespace varu::desktop

namespace varu::app {

content::OptimizedServices optimized_services(desktop::App& app);

}  // namespace varu::app
