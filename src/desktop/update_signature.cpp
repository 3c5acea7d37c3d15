/*
 * Checks minisign signatures over update packages, held in memory or read from a file. The
 * plugin's two entry points parse the configured key and the signature, then choose the signed
 * message: the data itself for legacy signatures, or its BLAKE2b-512 hash for prehashed ones. Both
 * paths end in verify_with_message(), which succeeds only when the key id, the data signature and
 * the global signature all hold.
 */
#include "desktop/update_signature.h"

#include <fstream>
#include <memory>
#include <vector>

#include <openssl/evp.h>

#include "base/ed25519.h"

namespace varu::desktop {
namespace {

using MdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

bool ed25519_verify(const std::array<std::uint8_t, 32>& key, const std::array<std::uint8_t, 64>& sig,
                    const unsigned char* msg, size_t len) {
  return base::ed25519_verify(key, std::string_view(reinterpret_cast<const char*>(msg), len), sig);
}

// Checks everything but the data signature's message, which the callers
// produce (the data or its hash).
Result<void> verify_with_message(const MinisignKey& key, const MinisignSignature& s, const unsigned char* msg,
                                 size_t len) {
  // The id is compared first so that a package signed with a different key gets its own message
  // instead of a plain mismatch.
  if (s.key_id != key.id) return fail("the update is signed with another key");
  if (!ed25519_verify(key.key, s.signature, msg, len)) return fail("the update's signature doesn't match it");
  // The global signature covers the 64 raw signature bytes followed by the trusted comment, so an
  // 18-byte comment gives an 82-byte message. This ties the comment to this one signature.
  std::string global(reinterpret_cast<const char*>(s.signature.data()), s.signature.size());
  global += s.trusted_comment;
  if (!ed25519_verify(key.key, s.global_signature, reinterpret_cast<const unsigned char*>(global.data()),
                      global.size()))
    return fail("the update signature's trusted comment was changed");
  return {};
}

struct Blake2b {
  MdCtx ctx{EVP_MD_CTX_new(), EVP_MD_CTX_free};
  // Reads `ctx`, so it must be declared after it. Once false it stays false: later updates do
  // nothing, and finish() reports the failure.
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) == 1;
  void update(const void* p, size_t n) { ok = ok && EVP_DigestUpdate(ctx.get(), p, n) == 1; }
  Result<std::array<unsigned char, 64>> finish() {
    std::array<unsigned char, 64> out{};
    unsigned int len = 0;
    if (!ok || EVP_DigestFinal_ex(ctx.get(), out.data(), &len) != 1 || len != 64)
      return fail("BLAKE2b-512 isn't available");
    return out;
  }
};

}  // namespace

Result<void> verify_minisign(const MinisignKey& key, const MinisignSignature& signature,
                             std::span<const unsigned char> data) {
  if (!signature.prehashed) return verify_with_message(key, signature, data.data(), data.size());
  Blake2b h;
  h.update(data.data(), data.size());
  auto digest = h.finish();
  if (!digest) return std::unexpected(digest.error());
  return verify_with_message(key, signature, digest->data(), digest->size());
}

namespace {

// The same for a file, hashed as it is read for prehashed signatures.
Result<void> verify_minisign_file(const MinisignKey& key, const MinisignSignature& signature,
                                  const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("couldn't read {}", file.string());
  if (!signature.prehashed) {
    // A legacy signature is made over the data itself, and the Ed25519 check takes its message in
    // one piece, so the whole file is held in memory.
    std::vector<unsigned char> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return verify_minisign(key, signature, all);
  }
  Blake2b h;
  std::vector<char> buf(1 << 16);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    // The last read usually comes up short and ends the loop, but its bytes still count. A
    // 300000-byte file gives four reads of 65536 and one of 37856.
    h.update(buf.data(), static_cast<size_t>(in.gcount()));
  }
  // Stopping for a reason other than the end of the file means that only part of it was hashed.
  if (!in.eof()) return fail("couldn't read {}", file.string());
  auto digest = h.finish();
  if (!digest) return std::unexpected(digest.error());
  return verify_with_message(key, signature, digest->data(), digest->size());
}

}  // namespace

// The key is parsed on each call, as the constructor only stores it, so a malformed key shows up
// here and before any error in the signature.
Result<void> UpdaterPlugin::verify(std::span<const unsigned char> package, std::string_view signature) const {
  auto key = parse_minisign_key(pubkey_);
  if (!key) return std::unexpected(key.error());
  auto sig = parse_minisign_signature(signature);
  if (!sig) return std::unexpected(sig.error());
  return verify_minisign(*key, *sig, package);
}

// Both texts are parsed before the file is opened, so their errors come ahead of a missing file's.
Result<void> UpdaterPlugin::verify_file(const std::filesystem::path& package, std::string_view signature) const {
  auto key = parse_minisign_key(pubkey_);
  if (!key) return std::unexpected(key.error());
  auto sig = parse_minisign_signature(signature);
  if (!sig) return std::unexpected(sig.error());
  return verify_minisign_file(*key, *sig, package);
}

}  // namespace varu::desktop
