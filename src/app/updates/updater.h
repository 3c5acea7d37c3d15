// The updater: the launcher's own small facility that reads the release
// document, downloads a package, checks its minisign signature and installs
// it for the package format of the running program.
//
// The release document (JSON) has `version` (a SemVer text), `notes`,
// `pub_date` (RFC 3339) and `platforms`, an object keyed by target
// ("linux-x86_64-deb") whose entries hold the package's `url` and its
// `signature`: the base64 text of a minisign signature file, made with the
// key the updater is built on, whose trusted comment names the package
// (a tab-separated field "file:varu-launcher-{version}-{target}"), so a
// genuine signature of another release or target doesn't pass. A package is
// read up to its stated length and at most `package_limit` bytes. An AppImage is replaced by a rename of a
// mode 0755 sibling; a Debian or RPM package is installed by
// `pkexec dpkg -i` / `pkexec rpm -U`, which asks for the password.
//
// Addresses must be https, or plain http to a loopback host when the
// configuration allows it (an overridden download address, for tests and
// mirrors). Every operation blocks its thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/cancel_token.h"
#include "core/error.h"
#include "core/http/client.h"
#include "core/util/time.h"
#include "desktop/bundle.h"
#include "desktop/minisign.h"

namespace varu::app {

// The kinds of failure callers tell apart (`updater_error_to_core` maps them).
enum class UpdaterErrorKind {
  Network,       // no valid release document, a failed request, a non-2xx answer
  NoTarget,      // a newer release without an entry for this target
  BadSignature,  // a signature that doesn't decode or doesn't verify
  PromptRefused, // the password prompt of a package install was refused or failed
  Other,         // anything else: a refused address, a file error, a failed install
};

struct UpdaterError {
  UpdaterErrorKind kind = UpdaterErrorKind::Other;
  std::string text;
};

template <class T>
using UpdaterResult = std::expected<T, UpdaterError>;

// The largest package the updater downloads (the launcher's packages are a
// small fraction of it).
inline constexpr std::uint64_t kUpdatePackageLimit = std::uint64_t{512} << 20;

struct UpdaterConfig {
  // The minisign public key packages must be signed with (the forms of
  // desktop/minisign.h).
  std::string public_key;
  // Release document addresses, tried in order until one gives a document.
  std::vector<std::string> endpoints;
  std::string target;  // "linux-x86_64-deb"
  std::chrono::milliseconds timeout = std::chrono::seconds(30);
  // Plain http to a loopback host is allowed too.
  bool allow_loopback_http = false;
  // The running version the document's is compared with.
  std::string current_version;
  core::HttpClient http;
  // Ends the document's fetch and the package's download when cancelled
  // (the application's exit).
  std::optional<core::async::CancelToken> cancel;
  // How a package installs.
  desktop::BundleType bundle = desktop::BundleType::None;
  std::optional<std::filesystem::path> appimage;  // the AppImage file to replace
  // Where `pkexec` is looked for (a PATH value); none: the process's PATH.
  std::optional<std::string> search_path;
  // The most a package download may hold in memory.
  std::uint64_t package_limit = kUpdatePackageLimit;
};

// A newer release the document announced for the target.
struct AvailableUpdate {
  std::string version;
  std::optional<std::string> notes;
  std::optional<core::DateTime> date;
  std::string target;
  std::string url;
  std::string signature;
  std::chrono::milliseconds timeout = std::chrono::seconds(30);  // of the download
};

class Updater {
 public:
  // A piece of the package arrived: its length and the Content-Length total
  // when the server sent one.
  using ChunkFn = std::function<void(std::size_t length, std::optional<std::uint64_t> total)>;
  using FinishFn = std::function<void()>;

  // Refuses an endpoint that breaks the address rule, or a public key that
  // doesn't decode (`Other`).
  static UpdaterResult<Updater> build(UpdaterConfig config);

  // The release when the document's version is newer than the running one,
  // nothing when it isn't.
  UpdaterResult<std::optional<AvailableUpdate>> check() const;
  // The package's bytes, given only once their signature passed.
  UpdaterResult<std::string> download(const AvailableUpdate& update, const ChunkFn& on_chunk,
                                      const FinishFn& on_finish) const;
  UpdaterResult<void> verify(const AvailableUpdate& update, std::string_view bytes) const;
  // Verifies, then installs for the configured package format.
  UpdaterResult<void> install(const AvailableUpdate& update, std::string_view bytes) const;

  const UpdaterConfig& config() const { return config_; }

 private:
  Updater(UpdaterConfig config, desktop::MinisignKey key) : config_(std::move(config)), key_(key) {}
  UpdaterResult<std::optional<AvailableUpdate>> check_one(const std::string& endpoint) const;

  UpdaterConfig config_;
  desktop::MinisignKey key_;
};

// The file a release's signature must name ("file:" field of its trusted
// comment): "varu-launcher-{version}-{target}", the version text as the
// release document gives it.
std::string update_package_name(std::string_view version, std::string_view target);

// True when `url` may be fetched: https with a host, or http to a loopback
// host when `allow_loopback_http`.
bool updater_url_allowed(std::string_view url, bool allow_loopback_http);

// The release document read (exposed for its tests): nothing when its
// version isn't newer than `current`. The document's errors are `Network`,
// a missing target entry `NoTarget`.
UpdaterResult<std::optional<AvailableUpdate>> read_release_document(std::string_view text, std::string_view target,
                                                                    std::string_view current);

// The program that runs the package install (`pkexec`), found on `path`
// (a PATH value): the first entry holding an executable of that name.
std::optional<std::filesystem::path> find_program(std::string_view name, std::string_view path);

}  // namespace varu::app
