// varu-refuse-openat2 ENOSYS|EPERM PROGRAM [ARGS...]: runs PROGRAM with
// openat2 answered by that error, as on a kernel without it or in a sandbox
// that refuses it. Exits 125 when it can't.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "tests/support/refuse_openat2.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: varu-refuse-openat2 ENOSYS|EPERM PROGRAM [ARGS...]\n");
    return 125;
  }
  const std::string_view answer = argv[1];
  const int err = answer == "ENOSYS" ? ENOSYS : answer == "EPERM" ? EPERM : 0;
  if (err == 0) {
    std::fprintf(stderr, "varu-refuse-openat2: ENOSYS or EPERM, not %s\n", argv[1]);
    return 125;
  }
  if (!varu::testing::refuse_openat2(err)) {
    std::fprintf(stderr, "varu-refuse-openat2: the filter couldn't be installed: %s\n", std::strerror(errno));
    return 125;
  }
  ::execvp(argv[2], argv + 2);
  std::fprintf(stderr, "varu-refuse-openat2: %s: %s\n", argv[2], std::strerror(errno));
  return 125;
}
