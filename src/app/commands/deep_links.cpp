/*
 * Logs each link at info level and drops it; nothing is kept between calls.
 */
#include "app/commands/deep_links.h"

#include "core/log.h"

namespace varu::app {

void handle_deep_link(desktop::App&, const std::string& url) {
  core::log::info("varu_launcher_lib", "deep link {} ignored: nothing handles it in this build", url);
}

void deep_links_ready(desktop::App&) {}

}  // namespace varu::app
