/*
 * Reads the release document, downloads the package it names, checks its signature and installs
 * it, all on the calling thread. `Updater::build` checks the addresses and parses the key; the
 * later calls only read what it stored. `check` gives an `AvailableUpdate`, which the caller hands
 * to `download` and then, with the bytes, to `install`. Both of those go through `verify`, so
 * unsigned bytes are neither returned nor installed. Installing then either renames a new AppImage
 * into place or runs the system's package tool through `pkexec` on a temporary file.
 */
#include "app/updates/updater.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <span>
#include <system_error>

#include <fmt/format.h>

#include "app/updates/semver.h"
#include "base/atomic_write.h"
#include "base/base64.h"
#include "core/endpoints.h"
#include "core/http/status_class.h"
#include "core/json/document.h"
#include "core/util/child_process.h"
#include "core/util/split.h"
#include "core/util/url_parts.h"
#include "desktop/update_signature.h"

namespace varu::app {

namespace {

namespace fs = std::filesystem;

// `std::unexpected` converts to an `UpdaterResult` of whatever value type, so one helper serves
// functions that return nothing, bytes or an update.
std::unexpected<UpdaterError> fail(UpdaterErrorKind kind, std::string text) {
  return std::unexpected(UpdaterError{kind, std::move(text)});
}

// Takes the number as an argument, so the caller reads `errno` before another call can change it.
std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// An optional text member; a value of another type counts as absent.
std::optional<std::string> text_member(const core::json::Value& object, std::string_view key) {
  auto v = object.find(key);
  if (!v || !v->is_string()) return std::nullopt;
  auto s = v->string();
  if (!s) return std::nullopt;
  return std::move(*s);
}

// Writes `bytes` over `path` (a sibling flushed, then renamed) with `mode`.
UpdaterResult<void> write_file(const fs::path& path, std::string_view bytes, unsigned mode) {
  // With `create_parents` off, a missing folder is an error and isn't made on the way.
  auto written = base::write_atomic(path, bytes, {.create_parents = false, .mode = mode});
  if (!written)
    return fail(UpdaterErrorKind::Other, fmt::format("couldn't write {}: {}", written.error().path.string(), written.error().text()));
  return {};
}

// The AppImage: a mode 0755 sibling written and flushed, then renamed over
// the file, so the old program or the new one is there, never a part.
UpdaterResult<void> replace_appimage(const fs::path& appimage, std::string_view bytes) {
  return write_file(appimage, bytes, 0755);
}

// A package file for the system's package tool, in a folder of its own that
// only this user can change, removed with it.
class PackageFile {
 public:
  // `mkdtemp` makes the folder with mode 0700 and writes the chosen name over the X's in `pattern`
  // itself, which is why `pattern` is a writable string and names the real folder afterwards.
  static UpdaterResult<PackageFile> write(std::string_view bytes, std::string_view suffix) {
    std::string pattern = (fs::temp_directory_path() / "varu-launcher-update-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
      return fail(UpdaterErrorKind::Other, fmt::format("couldn't make a folder for the package: {}", errno_text(errno)));
    // The object owns the folder before the file is written, so a failed write below removes the
    // folder again through the destructor.
    PackageFile out(pattern);
    out.file_ = out.dir_ / fmt::format("varu-launcher{}", suffix);
    if (auto written = write_file(out.file_, bytes, 0644); !written) return std::unexpected(written.error());
    return out;
  }
  // An empty `dir_` means "owns nothing". `std::exchange` makes sure the source is left that way;
  // a plain move leaves a path unspecified, and the source's destructor could then delete the
  // folder the new object uses.
  PackageFile(PackageFile&& o) noexcept : dir_(std::exchange(o.dir_, {})), file_(std::move(o.file_)) {}
  PackageFile& operator=(PackageFile&&) = delete;
  ~PackageFile() {
    if (dir_.empty()) return;
    // The overload with an error code keeps a failed removal from throwing out of the destructor;
    // the failure is ignored.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& path() const { return file_; }

 private:
  explicit PackageFile(fs::path dir) : dir_(std::move(dir)) {}
  fs::path dir_;
  fs::path file_;
};

// `pkexec <tool...> <file>`: exit 0 installed; 126 (the prompt dismissed)
// and 127 (not authorised) a refused prompt; anything else a failure.
UpdaterResult<void> run_elevated(const UpdaterConfig& config, std::vector<std::string> tool, std::string_view suffix,
                                 std::string_view bytes) {
  // A configured search path wins even when it is empty. With neither it nor PATH set the value
  // stays empty, and `find_program` then finds nothing.
  std::string path_value;
  if (config.search_path) {
    path_value = *config.search_path;
  } else if (const char* p = std::getenv("PATH")) {
    path_value = p;
  }
  // Looked up before the package is written, so a system without `pkexec` fails without touching
  // the disk.
  const auto pkexec = find_program("pkexec", path_value);
  if (!pkexec) return fail(UpdaterErrorKind::Other, "pkexec wasn't found, so the package can't be installed");
  auto package = PackageFile::write(bytes, suffix);
  if (!package) return std::unexpected(package.error());

  // Copied now because the loop below moves the words out of `tool`, and the last error message
  // still needs the name.
  const std::string tool_name = tool.front();
  std::vector<std::string> argv{pkexec->string()};
  for (auto& word : tool) argv.push_back(std::move(word));
  argv.push_back(package->path().string());
  auto child = core::ChildProcess::start({.argv = argv, .env = core::environment_without({})});
  if (!child)
    return fail(UpdaterErrorKind::Other, fmt::format("pkexec didn't start: {}", child.error().message()));
  // `package` has to outlive this wait: its destructor deletes the file that the tool is still
  // reading. Starting the child without waiting would pull the package away from it.
  auto status = child->wait();
  if (!status) return fail(UpdaterErrorKind::Other, fmt::format("pkexec: {}", status.error().to_string()));
  const auto code = core::exit_code_of(*status);
  if (code && *code == 0) return {};
  const std::string how = core::exit_status_text(*status);
  // A status without an exit code skips this branch and is reported as a failed install, not as a
  // refused prompt.
  if (code && (*code == 126 || *code == 127))
    return fail(UpdaterErrorKind::PromptRefused, fmt::format("the password prompt was refused ({})", how));
  return fail(UpdaterErrorKind::Other, fmt::format("{} ended with {}", tool_name, how));
}

}  // namespace

// `verify` compares this name with the signed one as text, so the version isn't normalised: the
// signer must use the exact spelling of the release document.
std::string update_package_name(std::string_view version, std::string_view target) {
  return fmt::format("varu-launcher-{}-{}", version, target);
}

bool updater_url_allowed(std::string_view url, bool allow_loopback_http) {
  auto parts = core::parse_url_parts(url);
  if (!parts || parts->host.empty()) return false;
  if (parts->scheme == "https") return true;
  return allow_loopback_http && parts->scheme == "http" && core::is_loopback_host(parts->host);
}

std::optional<fs::path> find_program(std::string_view name, std::string_view path) {
  for (std::string_view dir : core::split(path, ':')) {
    // An empty entry, as in "/a::/b", traditionally means the working directory. It is skipped, so
    // a program lying there isn't picked up through it.
    if (dir.empty()) continue;
    const fs::path candidate = fs::path(dir) / name;
    struct stat st {};
    // The regular file test is needed because a folder usually passes the `X_OK` test too. `stat`
    // follows links, so a link to a program counts.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::nullopt;
}

// The error kind steers `Updater::check`: `Network` sends it on to the next address, while
// `NoTarget` and `Other` end the search. Choose the kind of a new failure here with that in mind.
UpdaterResult<std::optional<AvailableUpdate>> read_release_document(std::string_view text, std::string_view target,
                                                                    std::string_view current) {
  auto doc = core::json::Document::parse(text);
  if (!doc) return fail(UpdaterErrorKind::Network, "the release document isn't JSON: " + doc.error().text());
  const core::json::Value root = doc->root();
  if (!root.is_object()) return fail(UpdaterErrorKind::Network, "the release document isn't a JSON object");
  const auto version = text_member(root, "version");
  if (!version) return fail(UpdaterErrorKind::Network, "the release document has no version");
  const auto offered = parse_semver(*version);
  if (!offered) return fail(UpdaterErrorKind::Network, fmt::format("the release document's version \"{}\" isn't SemVer", *version));
  const auto running = parse_semver(current);
  if (!running) return fail(UpdaterErrorKind::Other, fmt::format("the running version \"{}\" isn't SemVer", current));
  // Decided before `platforms` is looked at, so a document such as {"version":"0.3.0"} is a plain
  // "no update" for a running 0.3.0 and not an error. An older version ends here as well, so this
  // path offers no downgrade.
  if (semver_order(*offered, *running) != std::strong_ordering::greater) return std::optional<AvailableUpdate>{};

  AvailableUpdate update;
  update.version = *version;
  update.notes = text_member(root, "notes");
  // A date that can't be parsed leaves `date` empty and doesn't reject the release; notes of
  // another type are dropped in the same way.
  if (auto date = text_member(root, "pub_date")) update.date = core::parse_rfc3339(*date);
  update.target = std::string(target);
  const auto platforms = root.find("platforms");
  // A `platforms` that is missing or isn't an object is treated like one without this target, and
  // gives `NoTarget`.
  const auto entry = platforms && platforms->is_object() ? platforms->find(target) : std::nullopt;
  if (!entry) return fail(UpdaterErrorKind::NoTarget, fmt::format("the release {} has no entry for {}", *version, target));
  if (!entry->is_object()) return fail(UpdaterErrorKind::Network, fmt::format("the entry for {} isn't a JSON object", target));
  auto url = text_member(*entry, "url");
  auto signature = text_member(*entry, "signature");
  if (!url || !signature)
    return fail(UpdaterErrorKind::Network, fmt::format("the entry for {} lacks its url or signature", target));
  update.url = std::move(*url);
  update.signature = std::move(*signature);
  return std::optional<AvailableUpdate>(std::move(update));
}

UpdaterResult<Updater> Updater::build(UpdaterConfig config) {
  // One refused address fails the whole build, even when the others are allowed.
  for (const std::string& endpoint : config.endpoints)
    if (!updater_url_allowed(endpoint, config.allow_loopback_http))
      return fail(UpdaterErrorKind::Other, fmt::format("the update address {} isn't https", endpoint));
  if (config.endpoints.empty()) return fail(UpdaterErrorKind::Other, "no update address");
  auto key = desktop::parse_minisign_key(config.public_key);
  if (!key) return fail(UpdaterErrorKind::Other, "the updater's public key: " + key.error().message);
  return Updater(std::move(config), *key);
}

UpdaterResult<std::optional<AvailableUpdate>> Updater::check_one(const std::string& endpoint) const {
  core::HttpRequest request{.url = endpoint, .timeout = config_.timeout};
  request.headers.push_back({"Accept", "application/json"});
  auto answer = config_.http.fetch(request, config_.cancel ? &*config_.cancel : nullptr);
  if (!answer) return fail(UpdaterErrorKind::Network, answer.error().to_error().to_string());
  if (!core::is_success_status(answer->status))
    return fail(UpdaterErrorKind::Network, fmt::format("HTTP {} from {}", answer->status, endpoint));
  return read_release_document(answer->body, config_.target, config_.current_version);
}

UpdaterResult<std::optional<AvailableUpdate>> Updater::check() const {
  // `build` refuses an empty list, so the loop runs at least once and this default is replaced
  // before it could be returned. When all addresses fail, the caller sees the error of the last
  // one.
  UpdaterError last;
  for (const std::string& endpoint : config_.endpoints) {
    auto found = check_one(endpoint);
    // A document that was read decides; a fetch or a document that failed
    // hands over to the next address.
    if (found || found.error().kind != UpdaterErrorKind::Network) return found;
    last = std::move(found.error());
  }
  return std::unexpected(std::move(last));
}

UpdaterResult<std::string> Updater::download(const AvailableUpdate& update, const ChunkFn& on_chunk,
                                             const FinishFn& on_finish) const {
  if (!updater_url_allowed(update.url, config_.allow_loopback_http))
    return fail(UpdaterErrorKind::Other, fmt::format("the package address {} isn't https", update.url));
  const std::uint64_t limit = config_.package_limit;
  std::string bytes;
  std::optional<std::uint64_t> total;
  // Zero means that no response head arrived; the checks after the stream rely on it.
  std::uint16_t status = 0;
  std::optional<UpdaterError> refused;
  const core::HttpRequest request{.url = update.url, .timeout = update.timeout};
  auto head = config_.http.stream(
      request,
      [&](const core::HttpHead& h) {
        status = h.status;
        if (!core::is_success_status(h.status)) return false;
        total = h.exact_length;
        // A package of exactly the limit passes.
        if (total && *total > limit) {
          refused = UpdaterError{UpdaterErrorKind::Other,
                                 fmt::format("the package of {} bytes is larger than {} bytes", *total, limit)};
          return false;
        }
        // The stated length, checked against the limit, is all that is set aside.
        if (total) bytes.reserve(static_cast<std::size_t>(*total));
        return true;
      },
      [&](std::string_view piece) {
        // Past the stated length or the limit the package can't be the one
        // announced: stop reading rather than hold whatever keeps coming.
        const std::uint64_t cap = total ? *total : limit;
        // Written as a subtraction so that it can't overflow: `bytes` never grows past `cap`, so
        // the difference doesn't wrap. With a cap of 10 and 8 bytes held, a piece of 2 is taken
        // and a piece of 3 is refused whole.
        if (piece.size() > cap - bytes.size()) {
          refused = UpdaterError{UpdaterErrorKind::Other,
                                 total ? fmt::format("the package is longer than its stated {} bytes", *total)
                                       : fmt::format("the package is larger than {} bytes", limit)};
          return false;
        }
        bytes.append(piece);
        if (on_chunk) on_chunk(piece.size(), total);
        return true;
      },
      config_.cancel ? &*config_.cancel : nullptr);
  // The order of these three checks picks the message. The callbacks stop the stream by returning
  // false, so the reasons they recorded, the HTTP status and then `refused`, come before the
  // stream's own error.
  if (status != 0 && (!core::is_success_status(status)))
    return fail(UpdaterErrorKind::Network, fmt::format("HTTP {} from {}", status, update.url));
  if (refused) return std::unexpected(std::move(*refused));
  if (!head) return fail(UpdaterErrorKind::Network, head.error().to_error().to_string());
  // Marks the end of the transfer, not success: the signature is checked after it, and the
  // download can still fail. The chunk reports likewise count bytes not yet verified.
  if (on_finish) on_finish();
  if (auto checked = verify(update, bytes); !checked) return std::unexpected(checked.error());
  return bytes;
}

// Each step needs the one before it: base64 to the signature file's text, text to a parsed
// signature, then the check over the bytes, and last the file name in the trusted comment. All
// failures give `BadSignature`.
UpdaterResult<void> Updater::verify(const AvailableUpdate& update, std::string_view bytes) const {
  const auto file = base::base64_decode_strict(update.signature);
  if (!file) return fail(UpdaterErrorKind::BadSignature, "the signature isn't valid base64");
  const std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  auto signature = desktop::parse_minisign_signature(text);
  if (!signature) return fail(UpdaterErrorKind::BadSignature, "the signature: " + signature.error().message);
  const std::span<const unsigned char> data(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  if (auto checked = desktop::verify_minisign(key_, *signature, data); !checked)
    return fail(UpdaterErrorKind::BadSignature, checked.error().message);
  // A genuine signature of another release (an older one offered as newer)
  // names another file.
  if (!desktop::minisign_signed_for_file(*signature, update_package_name(update.version, update.target)))
    return fail(UpdaterErrorKind::BadSignature, fmt::format("signed for another file: {}", signature->trusted_comment));
  return {};
}

UpdaterResult<void> Updater::install(const AvailableUpdate& update, std::string_view bytes) const {
  // Checked again even after `download`, since the bytes come from the caller and may have been
  // kept on disk meanwhile. It comes before anything is written or started.
  if (auto checked = verify(update, bytes); !checked) return checked;
  switch (config_.bundle) {
    case desktop::BundleType::AppImage:
      // An empty `APPIMAGE` counts as set when the installation is classified, but it names no
      // file, so it is refused here.
      if (!config_.appimage || config_.appimage->empty())
        return fail(UpdaterErrorKind::Other, "APPIMAGE doesn't name the AppImage to replace");
      return replace_appimage(*config_.appimage, bytes);
    case desktop::BundleType::Deb: return run_elevated(config_, {"dpkg", "-i"}, ".deb", bytes);
    case desktop::BundleType::Rpm: return run_elevated(config_, {"rpm", "-U"}, ".rpm", bytes);
    // Listed by name without a `default`, so compilers that warn about unhandled enumerators point
    // here when a package format is added.
    case desktop::BundleType::Msi:
    case desktop::BundleType::Nsis:
    case desktop::BundleType::None: break;
  }
  return fail(UpdaterErrorKind::Other,
              fmt::format("a {} package can't be installed here", desktop::bundle_type_name(config_.bundle)));
}

}  // namespace varu::app
