// A mount made by a test inside its own temporary folder (a bind mount of
// another of its folders, or a fresh tmpfs) and unmounted again when the
// object goes, whatever the test's outcome. It mounts only in the test's
// private mount namespace (VARU_IN_PRIVATE_MOUNT_NAMESPACE(), which the
// kernel tears down with the test should it be killed): elsewhere the test
// fails. Mounting needs root (or the capability): `refused` says why it
// couldn't be made, for the skip.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace varu::testing {

class ScopedMount {
 public:
  // `from` bound at the folder `at` (made when missing).
  static ScopedMount bind(const std::filesystem::path& from, const std::filesystem::path& at);
  // A small tmpfs at the folder `at` (made when missing).
  static ScopedMount tmpfs(const std::filesystem::path& at);

  ScopedMount(ScopedMount&& other) noexcept;
  ScopedMount& operator=(ScopedMount&&) = delete;
  ~ScopedMount();

  // Why mounting was refused (a test skips with it); nothing when mounted.
  const std::optional<std::string>& refused() const { return refused_; }

 private:
  ScopedMount() = default;
  std::filesystem::path at_;
  std::optional<std::string> refused_;
};

}  // namespace varu::testing

// Skips the test, saying why, when the mount `m` couldn't be made.
#define VARU_SKIP_UNLESS_MOUNTED(m) \
  if ((m).refused()) GTEST_SKIP() << "mounting is refused here (" << *(m).refused() << "); needs root"
