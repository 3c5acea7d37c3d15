// Process entry of the launcher.
#include "core/log.h"

int main(int, char**) {
  varu::core::log::info("varu_launcher", "Varu Launcher starting");
  return 0;
}
