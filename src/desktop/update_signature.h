// Updater: checks that an update package is signed with the configured
// minisign public key before anything installs it. The update endpoints
// come from the application at run time; this plugin exposes no command to
// the front end.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "desktop/error.h"
#include "desktop/minisign.h"
#include "desktop/plugin.h"

namespace varu::desktop {

// Ed25519 check of `signature` over `data` (its BLAKE2b-512 hash for
// prehashed signatures), then of the global signature over the signature
// and its trusted comment; the key ids must match.
Result<void> verify_minisign(const MinisignKey& key, const MinisignSignature& signature,
                             std::span<const unsigned char> data);

class UpdaterPlugin : public Plugin {
 public:
  // `pubkey`: the configured key (see minisign.h for the accepted forms).
  explicit UpdaterPlugin(std::string pubkey) : pubkey_(std::move(pubkey)) {}
  std::string_view name() const override { return "updater"; }
  // The configured key, as given.
  std::string_view pubkey() const { return pubkey_; }

  // `signature`: the signature file's text or its base64.
  Result<void> verify(std::span<const unsigned char> package, std::string_view signature) const;
  Result<void> verify_file(const std::filesystem::path& package, std::string_view signature) const;

 private:
  std::string pubkey_;
};

}  // namespace varu::desktop
