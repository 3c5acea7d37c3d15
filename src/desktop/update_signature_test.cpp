/*
 * Tests the updater plugin against signatures made on the spot, so no key or signature files are
 * needed. Signer generates an Ed25519 key and writes the minisign text formats, and the tests pass
 * its output to verify() and verify_file(). Rejected cases are matched on part of the error
 * message, which shows that the intended check refused them.
 */
#include "desktop/update_signature.h"

#include <openssl/evp.h>

#include <memory>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace varu::desktop {
namespace {

// Base64 takes 4 characters for every 3 bytes or part of them: 42 bytes give 4 * 14 = 56.
// EVP_EncodeBlock also writes a terminating zero, which falls on the string's own terminator and
// isn't in the returned count.
std::string b64(const std::string& raw) {
  std::string out(4 * ((raw.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(raw.data()), static_cast<int>(raw.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string blake2b(const std::string& data) {
  unsigned char out[64];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, EVP_blake2b512(), nullptr);
  return std::string(reinterpret_cast<char*>(out), len);
}

// A signer made in the test: a fresh Ed25519 key, writing minisign files.
class Signer {
 public:
  // The id must be 8 bytes. Signers made with the default share it and differ only in their key. A
  // zero byte in a literal would cut the id short, since it is converted from a C string.
  explicit Signer(std::string key_id = "\x01\x02\x03\x04\x05\x06\x07\x08")
      : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free), id_(std::move(key_id)) {}

  // The encoded part is "Ed", the 8-byte id and the 32-byte key, 42 bytes in all.
  std::string public_key_file() const {
    unsigned char pk[32];
    size_t len = sizeof pk;
    EVP_PKEY_get_raw_public_key(key_.get(), pk, &len);
    return "untrusted comment: minisign public key\n" + b64("Ed" + id_ + std::string(reinterpret_cast<char*>(pk), 32)) +
           "\n";
  }

  // "ED" marks a signature over the hash and "Ed" one over the data itself. The first encoded line
  // holds 2 + 8 + 64 = 74 bytes. The second signs that signature's 64 bytes plus the trusted
  // comment, without the marker or the id.
  std::string sign(const std::string& data, bool prehash = true, std::string trusted = "timestamp:1 file:x") const {
    const std::string sig = raw_sign(prehash ? blake2b(data) : data);
    const std::string global = raw_sign(sig + trusted);
    return "untrusted comment: signature from minisign secret key\n" + b64((prehash ? "ED" : "Ed") + id_ + sig) +
           "\ntrusted comment: " + trusted + "\n" + b64(global) + "\n";
  }

 private:
  std::string raw_sign(const std::string& msg) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Ed25519 does its own hashing, so no digest is named and the message has to be signed in a
    // single call.
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get());
    unsigned char sig[64];
    // Goes in as the buffer's capacity and comes back as the signature's length.
    size_t len = sizeof sig;
    EVP_DigestSign(ctx.get(), sig, &len, reinterpret_cast<const unsigned char*>(msg.data()), msg.size());
    return std::string(reinterpret_cast<char*>(sig), len);
  }
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
  std::string id_;
};

// A view only: `s` has to outlive the span.
std::span<const unsigned char> bytes(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

TEST(UpdaterSignature, AcceptsOnlyAnUntouchedPackageFromTheConfiguredKey) {
  const Signer maker;
  const std::string package = std::string(100000, 'p') + "end";
  // The configuration carries the key file as base64; the key file itself works too.
  const UpdaterPlugin updater(b64(maker.public_key_file()));
  const UpdaterPlugin updater_file_key(maker.public_key_file());

  EXPECT_TRUE(updater.verify(bytes(package), maker.sign(package)).has_value());
  EXPECT_TRUE(updater.verify(bytes(package), b64(maker.sign(package))).has_value());
  EXPECT_TRUE(updater_file_key.verify(bytes(package), maker.sign(package)).has_value());
  EXPECT_TRUE(updater.verify(bytes(package), maker.sign(package, /*prehash=*/false)).has_value());

  std::string flipped = package;
  // Turns one 'p' (0x70) into 'q' (0x71) and keeps the length.
  flipped[500] ^= 1;
  struct Case {
    const char* what;
    std::string data;
    std::string signature;
    const char* error;
  };
  const Signer stranger;  // same key id, another key
  // This signer has another key as well, but the id is compared first, so the id's message is the
  // one expected.
  const Signer other_id("\x09\x09\x09\x09\x09\x09\x09\x09");
  std::string comment_changed = maker.sign(package);
  // The signature over the package still holds after this edit; only the global signature can
  // expose it.
  comment_changed.replace(comment_changed.find("timestamp:1"), 11, "timestamp:2");
  const Case cases[] = {
      {"one bit of the package changed", flipped, maker.sign(package), "doesn't match"},
      {"legacy signature, package changed", flipped, maker.sign(package, false), "doesn't match"},
      {"signed by another key", package, stranger.sign(package), "doesn't match"},
      {"another key id", package, other_id.sign(package), "another key"},
      {"trusted comment edited", package, comment_changed, "trusted comment"},
      {"not a signature", package, "hello", "isn't a minisign signature"},
  };
  for (const auto& c : cases) {
    auto r = updater.verify(bytes(c.data), c.signature);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_NE(r.error().message.find(c.error), std::string::npos) << c.what << ": " << r.error().message;
  }
}

// At 300000 bytes the package is larger than the 65536-byte read buffer, so the hash is built over
// several reads. The legacy signature takes the other path, which loads the whole file.
TEST(UpdaterSignature, ChecksPackageFilesAsTheyAreRead) {
  testing::TempDir tmp;
  const Signer maker;
  const std::string package(300000, 'z');
  const auto file = tmp.write("update.AppImage", package);
  const UpdaterPlugin updater(b64(maker.public_key_file()));
  EXPECT_TRUE(updater.verify_file(file, maker.sign(package)).has_value());
  EXPECT_TRUE(updater.verify_file(file, maker.sign(package, false)).has_value());
  // The signature belongs to a package one byte longer than the file.
  EXPECT_FALSE(updater.verify_file(file, maker.sign(package + "x")).has_value());
  EXPECT_FALSE(updater.verify_file(tmp / "missing", maker.sign(package)).has_value());
  // A key that isn't one fails every check.
  EXPECT_FALSE(UpdaterPlugin("not a key").verify_file(file, maker.sign(package)).has_value());
}

}  // namespace
}  // namespace varu::desktop
