#include "app/startup/process_main.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace varu::app {
namespace {

// In a child of its own (the limit is the process's): a soft limit of open
// descriptors below the hard one is raised to it.
TEST(PrepareProcess, RaisesTheSoftLimitOfDescriptorsToTheHardOne) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  ASSERT_GT(before.rlim_max, 64u);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit low = before;
    low.rlim_cur = 64;
    if (::setrlimit(RLIMIT_NOFILE, &low) != 0) ::_exit(2);
    prepare_process();
    rlimit after{};
    if (::getrlimit(RLIMIT_NOFILE, &after) != 0) ::_exit(3);
    ::_exit(after.rlim_cur == before.rlim_max && after.rlim_max == before.rlim_max ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the soft limit stayed low; 2, 3: the limit couldn't be set or read";
}

}  // namespace
}  // namespace varu::app
