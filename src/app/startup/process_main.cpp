#include "app/startup/process_main.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "app/env_cleanup.h"
#include "app/startup/dev_host_mode.h"
#include "app/startup/run_app.h"

namespace varu::app {

void prepare_process() {
  ::signal(SIGPIPE, SIG_IGN);
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) continue;
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

void process_main(int argc, char** argv, std::span<const WebFile> front_end) {
  prepare_process();
  clean_appimage_env();
  if (argc > 1 && std::strcmp(argv[1], "--dev-host") == 0) std::exit(dev_host_main());
  run_app(argc, argv, front_end);
}

}  // namespace varu::app
