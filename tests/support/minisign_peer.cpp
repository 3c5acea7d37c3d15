/*
 * Runs the minisign command as a child process, once to make the key pair and once per signature.
 * Data and results pass through files in the object's own folder, named after the key pair, and
 * the base64 forms encode whole files, comment lines included. The constructor makes the keys
 * first because signing reads the secret key file.
 */
#include "tests/support/minisign_peer.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "core/util/child_process.h"

namespace varu::testing {

std::string base64_text(std::string_view text) {
  return base::base64_encode({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

MinisignPeer::MinisignPeer(std::string name) : name_(std::move(name)) {
  run({"-G", "-W", "-p", public_key_path(), "-s", secret_key_path()});
  key_ = base64_text(TempDir::read(public_key_path()));
}

std::string MinisignPeer::sign_file_text(std::string_view data, std::string_view comment, bool legacy) {
  // Both paths are the same for every call on one object, so the signature is read back before the
  // next call replaces it.
  const auto file = dir_.write(name_ + ".data", data);
  const std::string sig = file.string() + ".sig";
  std::vector<std::string> args = {"-S", "-s", secret_key_path(), "-m", file.string(), "-x", sig, "-t",
                                   std::string(comment)};
  // Goes in right after "-S", giving "-S -l -s ...", so no option is parted from its value.
  if (legacy) args.insert(args.begin() + 1, "-l");
  run(args);
  return TempDir::read(sig);
}

std::string MinisignPeer::sign(std::string_view data, std::string_view comment, bool legacy) {
  return base64_text(sign_file_text(data, comment, legacy));
}

// ASSERT_TRUE returns from this function only: a failure is recorded and the caller goes on.
void MinisignPeer::run(std::vector<std::string> args) {
  args.insert(args.begin(), "minisign");
  auto child = core::ChildProcess::start(
      {.argv = args, .search_path = true, .env = core::environment_without({}), .stdin_fd = -1});
  ASSERT_TRUE(child) << "minisign: " << child.error().message();
  auto status = child->wait();
  ASSERT_TRUE(status && *status == 0) << "minisign failed";
}

}  // namespace varu::testing
