#include "tests/support/mount_namespace.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/child_test.h"

namespace varu::testing {

namespace {

// Names the parent's mount namespace (its inode) for the child, which
// checks that it runs in another one.
constexpr const char* kParentNamespace = "VARU_TEST_PARENT_MOUNT_NAMESPACE";

std::string mount_namespace() {
  struct stat st {};
  if (::stat("/proc/self/ns/mnt", &st) != 0) return {};
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// The lines of the child's output that say why its test skipped: those
// between its test's start and its result.
std::string skip_words(const std::string& output, const std::string& name) {
  const std::string start = "[ RUN      ] " + name + "\n";
  const auto from = output.find(start);
  const auto to = output.find("[  SKIPPED ] " + name);
  if (from == std::string::npos || to == std::string::npos || to < from) return output;
  return output.substr(from + start.size(), to - from - start.size());
}

}  // namespace

bool in_private_mount_namespace() {
  const char* parent = std::getenv(kParentNamespace);
  const std::string here = mount_namespace();
  return parent != nullptr && *parent != '\0' && !here.empty() && here != parent;
}

namespace {

// Sets `inside` in the child; in the parent, runs the child and reports.
void run_or_report(int seconds, bool& inside) {
  if (std::getenv(kParentNamespace) != nullptr) {
    inside = in_private_mount_namespace();
    if (!inside) ADD_FAILURE() << "the child test runs in its parent's mount namespace";
    return;
  }
  const std::string here = mount_namespace();
  if (here.empty()) GTEST_SKIP() << "no /proc/self/ns/mnt here: no private mount namespace for the test's mounts";
  if (std::system("unshare --mount --propagation private true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "a private mount namespace is refused here (unshare --mount; needs root)";
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(info->test_suite_name()) + "." + info->name();
  // The child's result lines, plain, are what is read of it.
  const ChildRun run = run_self(name, {{kParentNamespace, here}, {"GTEST_BRIEF", "0"}, {"GTEST_COLOR", "no"}},
                                "unshare --mount --propagation private", seconds);
  if (run.status == 0 && run.output.find("[       OK ] " + name + " (") != std::string::npos) return;
  if (run.status == 0 && run.output.find("[  SKIPPED ] " + name + " (") != std::string::npos)
    GTEST_SKIP() << skip_words(run.output, name);
  ADD_FAILURE() << "in its private mount namespace (exit status " << run.status << "):\n" << run.output;
}

}  // namespace

bool run_in_private_mount_namespace(int seconds) {
  bool inside = false;
  run_or_report(seconds, inside);
  return inside;
}

}  // namespace varu::testing
