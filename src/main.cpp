// Process entry of the launcher. For now it sets up logging and the data
// folder and exits; the desktop application and the dev host start here later.
#include <cstdio>

#include "core/command_error.h"
#include "core/log.h"
#include "core/util/paths.h"

int main(int, char**) {
  using namespace varu::core;
  auto root = data_root();
  log::install_app_logging(root ? std::optional(*root) : std::nullopt);
  if (!root) {
    log::error("varu_launcher", "no data folder: {}", root.error().to_string());
    return 1;
  }
  Paths paths{*root};
  if (auto made = ensure_data_layout(paths); !made) {
    log::error("varu_launcher", "data folder not created: {}", error_detail(made.error()).value_or(""));
    return 1;
  }
  log::info("varu_launcher", "data folder ready at {}", root->string());
  return 0;
}
