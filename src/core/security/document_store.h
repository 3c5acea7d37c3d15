// The signed document store: one DocumentSource per document kind holds the
// current verified document, keeps the signed file as a cache file in the
// data folder, reloads that file when it changes on disk and takes newer
// downloads. Only documents whose envelope verified with a trusted key, that
// their reader accepted, and that have not expired are handed out; the
// highest `sequence` wins.
//
// Documents are immutable and shared: a caller keeps its copy valid after a
// replacement. Each source has one mutex, held only for comparing and
// swapping state (and, in a refresh, for writing the cache file).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/security/document_error.h"
#include "core/security/signature.h"
#include "core/util/fs.h"
#include "core/util/time.h"

namespace varu::core::security {

struct SecurityRules;
struct ContentManifest;

// Where a source's document comes from and who may sign it. Left empty, the
// built-in URL and trusted keys are used; tests give their own.
struct SourceOptions {
  std::optional<std::string> url;
  std::optional<std::vector<TrustedKey>> keys;
};

// When the last refresh attempt ended and, when it refused the download, why.
struct RefreshStatus {
  std::optional<DateTime> checked_at;     // UTC; none before the first attempt
  std::optional<std::string> last_error;  // the refusal's text; none after a taken or unchanged one
  bool operator==(const RefreshStatus&) const = default;
};

// How a refresh ended, for the caller (the log says the same).
struct RefreshOutcome {
  enum class Kind { Taken, Unchanged, Refused };
  Kind kind = Kind::Refused;
  std::uint64_t sequence = 0;            // Taken, Unchanged
  std::optional<DocumentError> refusal;  // Refused
};

template <class Doc>
class DocumentSource {
 public:
  DocumentSource(std::filesystem::path path, SourceOptions options = {});
  DocumentSource(const DocumentSource&) = delete;
  DocumentSource& operator=(const DocumentSource&) = delete;

  // "security rules" or "content manifest".
  static std::string_view kind();
  static std::uint64_t size_limit();

  const std::filesystem::path& path() const { return path_; }
  const std::string& url() const { return url_; }

  // Reads the cache file when its stamp changed since it was last looked at.
  void load();
  // Size, signature and reader checks of a file's or download's bytes.
  std::expected<std::shared_ptr<const Doc>, DocumentError> check(std::string_view bytes) const;
  // Takes a download (or its failure) as the refresh step does, and records
  // the attempt's end in the status.
  RefreshOutcome take_download(std::expected<std::string, DocumentError> fetched);
  RefreshStatus status() const;

  // The held document, expired or not; none before one was accepted.
  std::shared_ptr<const Doc> held() const;
  // After the load step: the held document unless it has expired at `now`.
  std::shared_ptr<const Doc> current_at(const DateTime& now);

 private:
  struct State {
    std::shared_ptr<const Doc> current;
    std::uint64_t held_sequence = 0;
    std::optional<std::string> last_bytes;
    std::optional<FileStamp> stamp;
    RefreshStatus refresh;
  };

  std::filesystem::path path_;
  std::string url_;
  std::vector<TrustedKey> keys_;
  mutable std::mutex mutex_;
  State state_;
};

using SecurityRulesSource = DocumentSource<SecurityRules>;
using ContentManifestSource = DocumentSource<ContentManifest>;

// Creates a source for the data folder's cache file and runs its load step once.
std::shared_ptr<SecurityRulesSource> security_rules_source(const std::filesystem::path& data_dir,
                                                           SourceOptions options = {});
std::shared_ptr<ContentManifestSource> content_manifest_state(const std::filesystem::path& data_dir,
                                                              SourceOptions options = {});

struct CurrentRules {
  DateTime now;  // the time the expiry test used
  std::shared_ptr<const SecurityRules> rules;
};
// Runs the load step, then gives the held rules unless they have expired.
std::optional<CurrentRules> security_rules_current(SecurityRulesSource& source);

// The process-wide content-manifest source: set once, by the first game
// state; later calls leave it and give false.
bool register_content_manifest_source(std::shared_ptr<ContentManifestSource> source);
// The process's content manifest: none before a source is registered, while
// none is held, or once the held one has expired.
std::shared_ptr<const ContentManifest> content_manifest_current();

// The check step for content-manifest bytes.
std::expected<std::shared_ptr<const ContentManifest>, DocumentError> parse_signed_content_manifest(
    const ContentManifestSource& source, std::string_view bytes);

// The built-in download URL of each kind.
std::string security_rules_url();
std::string content_manifest_url();

extern template class DocumentSource<SecurityRules>;
extern template class DocumentSource<ContentManifest>;

}  // namespace varu::core::security
