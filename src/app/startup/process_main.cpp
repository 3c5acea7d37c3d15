#include "app/startup/process_main.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "app/env_cleanup.h"
#include "app/startup/dev_host_mode.h"
#include "app/startup/run_app.h"
#include "base/unique_fd.h"
#include "core/ignore.h"
#include "core/util/local_zone.h"

namespace varu::app {

void prepare_process() {
  ::signal(SIGPIPE, SIG_IGN);
  // Shares' guests, games, servers and their pipes all hold descriptors:
  // the soft limit (often 1024) goes up to the hard one, so that the
  // process's own reads don't fail first.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    core::ignore(::setrlimit(RLIMIT_NOFILE, &files), "the soft limit stays where it was");
  }
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) continue;
    base::UniqueFd opened(::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY));
    // Opened as the missing number itself, it stays open as that number.
    if (opened.get() == fd) {
      opened.release();
    } else if (opened) {
      ::dup2(opened.get(), fd);
    }
  }
}

void process_main(int argc, char** argv, std::span<const WebFile> front_end) {
  prepare_process();
  clean_appimage_env();
  core::pin_local_zone();
  if (argc > 1 && std::strcmp(argv[1], "--dev-host") == 0) std::exit(dev_host_main());
  run_app(argc, argv, front_end);
}

}  // namespace varu::app
