// Debian's `minisign` as an independent signer: a key pair made in a
// folder of the test's, and signature files over test data, plain
// (prehashed, "ED") or legacy ("Ed", the data itself).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tests/support/temp_dir.h"

namespace varu::testing {

class MinisignPeer {
 public:
  // Makes the key pair `name`.pub / `name`.sec without a password. Fails the
  // test when minisign doesn't run.
  explicit MinisignPeer(std::string name);

  // The base64 of the public key file.
  const std::string& key() const { return key_; }
  // The signature file's text over `data`, with `comment` as the trusted
  // comment.
  std::string sign_file_text(std::string_view data, std::string_view comment, bool legacy = false);
  // Its base64.
  std::string sign(std::string_view data, std::string_view comment, bool legacy = false);
  // The public key file.
  std::string public_key_path() const { return (dir_ / (name_ + ".pub")).string(); }

 private:
  std::string secret_key_path() const { return (dir_ / (name_ + ".sec")).string(); }
  void run(std::vector<std::string> args);

  TempDir dir_;
  std::string name_;
  std::string key_;
};

// Base64 of a text.
std::string base64_text(std::string_view text);

}  // namespace varu::testing
