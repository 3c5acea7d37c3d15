/*
 * Holds the newest accepted document of each kind and feeds it from two sides, the cache file
 * through load and downloads through take_download. Both run the bytes through check without the
 * lock, then take the mutex to compare sequences and swap the state. Kind supplies what differs
 * per document type: name, file, size limit, signing prefix and reader. Readers come in through
 * current_at, which runs load first and then tests the expiry, so a changed cache file is picked
 * up on the next request. A process-wide slot at the end gives access to one registered content
 * manifest source.
 */
#include "core/security/document_store.h"

#include <fmt/format.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/util/fs.h"
#include "core/security/build_keys.h"
#include "core/security/content_manifest.h"
#include "core/security/date_order.h"
#include "core/endpoints.h"
#include "core/security/security_rules.h"

namespace varu::core::security {
namespace {

constexpr std::string_view kLog = "varu_core::security";

// What differs between the two kinds.
template <class Doc>
struct Kind;

template <>
struct Kind<SecurityRules> {
  static constexpr std::string_view name = "security rules";
  static constexpr std::string_view file = "security-rules.json";
  static constexpr std::uint64_t limit = 262'144;
  static constexpr std::string_view prefix = kSecurityRulesPrefix;
  static TextResult<SecurityRules> read(std::string_view text) {
    auto r = parse_security_rules(text);
    if (!r) return std::unexpected(fmt::format("malformed rules document: {}", r.error()));
    return r;
  }
  // Counts the accepted rules only; skipped ones are reported through problems.
  static std::size_t entries(const SecurityRules& d) { return d.rules.size(); }
  static std::vector<std::pair<std::optional<std::string>, std::string>> problems(const SecurityRules& d) {
    std::vector<std::pair<std::optional<std::string>, std::string>> out;
    for (const auto& s : d.skipped) out.emplace_back(s.id, s.reason);
    return out;
  }
};

template <>
struct Kind<ContentManifest> {
  static constexpr std::string_view name = "content manifest";
  static constexpr std::string_view file = "content-manifest.json";
  static constexpr std::uint64_t limit = 1'048'576;
  static constexpr std::string_view prefix = kContentManifestPrefix;
  static TextResult<ContentManifest> read(std::string_view text) { return parse_content_manifest(text); }
  // Dereferences packs without a test, relying on the manifest's rule that it is never null.
  static std::size_t entries(const ContentManifest& d) { return d.mods.size() + d.packs->size(); }
  static std::vector<std::pair<std::optional<std::string>, std::string>> problems(const ContentManifest& d) {
    std::vector<std::pair<std::optional<std::string>, std::string>> out;
    for (const auto& p : d.problems) out.emplace_back(p.context, p.message);
    return out;
  }
};

// The maker's download service, from the endpoints table.
std::string download_url(std::string_view path) { return Endpoints::process().url(Endpoint::MakerDownloads, path); }

}  // namespace

std::string security_rules_url() { return download_url("/launcher/rules/v1.json"); }
std::string content_manifest_url() { return download_url("/launcher/content/v1.json"); }

// An option that is absent selects the built-in value. A key list that is present but empty stays
// empty and doesn't fall back to the built-in keys.
template <class Doc>
DocumentSource<Doc>::DocumentSource(std::filesystem::path path, SourceOptions options)
    : path_(std::move(path)),
      url_(options.url ? std::move(*options.url)
                       : (std::is_same_v<Doc, SecurityRules> ? security_rules_url() : content_manifest_url())),
      keys_(options.keys ? std::move(*options.keys) : trusted_keys()) {}

template <class Doc>
std::string_view DocumentSource<Doc>::kind() {
  return Kind<Doc>::name;
}

template <class Doc>
std::uint64_t DocumentSource<Doc>::size_limit() {
  return Kind<Doc>::limit;
}

// The order matters: the size is tested before any signature work, and the reader sees only the
// text whose signature verified. It uses just the keys set in the constructor and touches no
// shared state, so it needs no lock.
template <class Doc>
std::expected<std::shared_ptr<const Doc>, DocumentError> DocumentSource<Doc>::check(std::string_view bytes) const {
  if (bytes.size() > Kind<Doc>::limit) return std::unexpected(TooLarge{bytes.size(), Kind<Doc>::limit});
  auto envelope = verify_envelope(Kind<Doc>::prefix, bytes, keys_);
  if (!envelope) return std::unexpected(Unverified{std::move(envelope).error()});
  auto doc = Kind<Doc>::read(envelope->envelope.signed_text);
  if (!doc) return std::unexpected(Invalid{std::move(doc).error()});
  return std::make_shared<const Doc>(std::move(*doc));
}

template <class Doc>
void DocumentSource<Doc>::load() {
  // The stamp is taken before the file is read. If the file is replaced in between, the new bytes
  // are kept under the old stamp, and the next load sees a difference and reads again.
  const auto stamp = file_stamp(path_);
  if (!stamp) return;
  {
    std::lock_guard lock(mutex_);
    if (state_.stamp == stamp) return;
  }
  // A file far over the limit is refused by its size without reading it.
  std::optional<std::string> bytes;
  // Starts out as the refusal for size, so an oversized file skips the read and still goes through
  // the common path below, which records its stamp and logs it once.
  std::expected<std::shared_ptr<const Doc>, DocumentError> checked = std::unexpected(TooLarge{stamp->size, Kind<Doc>::limit});
  if (stamp->size <= Kind<Doc>::limit) {
    bytes = read_file_or_warn(path_, kLog);
    // Returns before the stamp is recorded, so a failed read is tried again on the next load.
    if (!bytes) return;
    checked = check(*bytes);
  }

  std::lock_guard lock(mutex_);
  // Recorded before the document is judged, so a refused file isn't read and logged again on every
  // call, only once its stamp changes.
  state_.stamp = stamp;
  if (!checked) {
    log::debug(kLog, "{} cache {} ignored: {}", kind(), path_.string(), document_error_display(checked.error()));
    return;
  }
  const std::shared_ptr<const Doc>& doc = *checked;
  // The lock was free during the read, so a download may have moved the held sequence on. With 7
  // held by now, a file read as 5 is dropped here. An equal sequence passes and replaces the held
  // document.
  if (doc->sequence < state_.held_sequence) {
    log::warn(kLog, "{} cache holds sequence {}, older than {}: ignored", kind(), doc->sequence, state_.held_sequence);
    return;
  }
  // The comparison decides only about the log line; bytes has a value here because a successful
  // check ran on it.
  if (!state_.last_bytes || *state_.last_bytes != *bytes)
    log::debug(kLog, "{}: sequence {} read from {}", kind(), doc->sequence, path_.string());
  state_.held_sequence = doc->sequence;
  state_.current = doc;
  state_.last_bytes = std::move(bytes);
}

// Refusals are found in order: failed fetch, failed check, expired, and then, under the lock,
// older than the held one. A taken download returns from inside the branch; the other outcomes run
// on to the shared ending, which records the status and logs.
template <class Doc>
RefreshOutcome DocumentSource<Doc>::take_download(std::expected<std::string, DocumentError> fetched) {
  RefreshOutcome outcome;
  std::shared_ptr<const Doc> doc;
  if (!fetched) {
    outcome.refusal = std::move(fetched).error();
  } else if (auto checked = check(*fetched); !checked) {
    outcome.refusal = std::move(checked).error();
  } else if (now_instant() >= instant_of((*checked)->expires)) {
    outcome.refusal = Expired{(*checked)->sequence};
  } else {
    doc = std::move(*checked);
  }

  if (doc) {
    std::lock_guard lock(mutex_);
    outcome.sequence = doc->sequence;
    // The sequence is compared first, then the bytes. Holding 5, a download of 4 is refused, the
    // same bytes are unchanged, and other bytes with sequence 5 or more are taken.
    if (doc->sequence < state_.held_sequence) {
      outcome.refusal = Older{doc->sequence, state_.held_sequence};
    } else if (state_.last_bytes && *state_.last_bytes == *fetched) {
      outcome.kind = RefreshOutcome::Kind::Unchanged;
    } else {
      const auto problems = Kind<Doc>::problems(*doc);
      for (const auto& [id, message] : problems)
        log::warn(kLog, "{} entry {} not understood, skipped: {}", kind(), id.value_or("(no id)"), message);
      // A failed write is only logged: the document still takes effect in memory for this process.
      // The bytes must be written before they are moved into the state below.
      if (auto written = write_atomic(path_, *fetched); !written)
        log::warn(kLog, "{} not cached: {}", kind(), written.error().to_string());
      state_.held_sequence = doc->sequence;
      state_.current = doc;
      state_.last_bytes = std::move(*fetched);
      // The file just written needn't be read back by the next load step.
      state_.stamp = file_stamp(path_);
      state_.refresh = {utc_now(), std::nullopt};
      outcome.kind = RefreshOutcome::Kind::Taken;
      log::info(kLog, "{}: sequence {} in force ({} entries, {} not understood)", kind(), doc->sequence,
                Kind<Doc>::entries(*doc), problems.size());
      return outcome;
    }
  }

  // The lock taken in the block above has been released by its scope; std::mutex can't be locked
  // twice by one thread.
  std::lock_guard lock(mutex_);
  if (outcome.refusal) {
    outcome.kind = RefreshOutcome::Kind::Refused;
    const std::string reason = document_error_display(*outcome.refusal);
    state_.refresh = {utc_now(), reason};
    // current is null until a first document is accepted, which the log shows as "none".
    const std::string keeping = state_.current ? std::to_string(state_.current->sequence) : "none";
    log::warn(kLog, "{} from {} ignored: {} (keeping sequence {})", kind(), url_, reason, keeping);
  } else {
    state_.refresh = {utc_now(), std::nullopt};
    log::debug(kLog, "{}: sequence {} still current", kind(), outcome.sequence);
  }
  return outcome;
}

template <class Doc>
RefreshStatus DocumentSource<Doc>::status() const {
  std::lock_guard lock(mutex_);
  return state_.refresh;
}

template <class Doc>
std::shared_ptr<const Doc> DocumentSource<Doc>::held() const {
  std::lock_guard lock(mutex_);
  return state_.current;
}

template <class Doc>
std::shared_ptr<const Doc> DocumentSource<Doc>::current_at(const DateTime& now) {
  load();
  auto doc = held();
  // The moment of expiry itself already counts as expired.
  if (!doc || instant_of(now) >= instant_of(doc->expires)) return nullptr;
  return doc;
}

// These match the extern declarations in the header and must follow the member definitions, since
// an explicit instantiation covers only members defined before it. A further document kind needs
// its own Kind and a line here.
template class DocumentSource<SecurityRules>;
template class DocumentSource<ContentManifest>;

namespace {

// The source of the kind's cache file in the data folder, that file read.
template <class Doc>
std::shared_ptr<DocumentSource<Doc>> loaded_source(const std::filesystem::path& data_dir, SourceOptions options) {
  auto source = std::make_shared<DocumentSource<Doc>>(data_dir / Kind<Doc>::file, std::move(options));
  source->load();
  return source;
}

}  // namespace

std::shared_ptr<SecurityRulesSource> security_rules_source(const std::filesystem::path& data_dir, SourceOptions options) {
  return loaded_source<SecurityRules>(data_dir, std::move(options));
}

std::shared_ptr<ContentManifestSource> content_manifest_state(const std::filesystem::path& data_dir,
                                                              SourceOptions options) {
  return loaded_source<ContentManifest>(data_dir, std::move(options));
}

namespace {

// The owner pointer keeps the source alive and is guarded by the mutex; the atomic raw pointer
// lets readers find it without locking.
std::mutex g_manifest_mutex;
std::shared_ptr<ContentManifestSource> g_manifest_owner;
std::atomic<ContentManifestSource*> g_manifest{nullptr};

}  // namespace

std::optional<CurrentRules> security_rules_current(SecurityRulesSource& source) {
  // The clock is read once, so the time handed back is the very one the expiry test used.
  const DateTime now = utc_now();
  auto rules = source.current_at(now);
  if (!rules) return std::nullopt;
  return CurrentRules{now, std::move(rules)};
}

// Refuses a null source as well as a second one. The release store comes after the owner is set,
// so a reader that sees the pointer sees a complete source.
bool register_content_manifest_source(std::shared_ptr<ContentManifestSource> source) {
  std::lock_guard lock(g_manifest_mutex);
  if (g_manifest_owner || !source) return false;
  g_manifest_owner = std::move(source);
  g_manifest.store(g_manifest_owner.get(), std::memory_order_release);
  return true;
}

std::shared_ptr<const ContentManifest> content_manifest_current() {
  // Pairs with the release store. The raw pointer stays valid because the owner is never replaced
  // once set.
  ContentManifestSource* source = g_manifest.load(std::memory_order_acquire);
  if (source == nullptr) return nullptr;
  return source->current_at(utc_now());
}

std::expected<std::shared_ptr<const ContentManifest>, DocumentError> parse_signed_content_manifest(
    const ContentManifestSource& source, std::string_view bytes) {
  // Only checks: the source's held document, cache file and status stay as they were.
  return source.check(bytes);
}

}  // namespace varu::core::security
