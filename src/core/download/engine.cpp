#include "core/download/engine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "core/http/status_class.h"
#include "core/ignore.h"
#include "core/log.h"

namespace varu::core {

namespace {

// `session`, when given, is the calling worker's own connection cache; the
// client's shared one otherwise.
Result<ItemOutcome> download_one(const DownloadItem& item, bool needs_check, const ItemContext& ctx,
                                 HttpSession* session = nullptr);

// Fetches into `temp` over the item's URLs; gives the bytes received.
Result<std::uint64_t> fetch_to_part(const std::filesystem::path& temp, const ItemContext& ctx,
                                    const DownloadItem& item, HttpSession* session = nullptr);

constexpr std::string_view kTarget = "varu_core::download";
namespace fs = std::filesystem;

// ---- destination claims ----

}  // namespace

Status InFlightSet::claim(std::string_view dest, const async::CancelToken& token) {
  std::string key = download_path_key(dest);
  for (;;) {
    // Read the generation before trying, so a release in between still wakes us.
    std::uint64_t seen = notifier_.generation();
    {
      std::lock_guard lock(mutex_);
      if (paths_.insert(key).second) return {};
      ++waiting_;
    }
    auto woken = notifier_.wait_after(seen, token);
    {
      std::lock_guard lock(mutex_);
      --waiting_;
    }
    if (!woken) return fail(CoreError::cancelled());
  }
}

bool InFlightSet::try_claim(std::string_view dest) {
  std::string key = download_path_key(dest);
  std::lock_guard lock(mutex_);
  return paths_.insert(std::move(key)).second;
}

std::size_t InFlightSet::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

void InFlightSet::release(std::string_view dest) {
  const std::string key = download_path_key(dest);
  bool waited_on = false;
  {
    std::lock_guard lock(mutex_);
    paths_.erase(key);
    waited_on = waiting_ > 0;
  }
  // A claim counts itself waiting under the lock before it waits on the
  // generation it read first, so a release with nobody counted wakes no one.
  if (waited_on) notifier_.notify_all();
}

namespace {

// ---- blocking helpers (run on the blocking pool) ----

bool digest_matches(const fs::path& path, const Digest& want) {
  auto got = hash_file(path, want.kind());
  return got && got->digest == want;
}

// The file at `path` is a regular file of the expected size (and digest).
bool file_matches(const fs::path& path, const DownloadItem& item, bool check_digest) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (item.size && static_cast<std::uint64_t>(st.st_size) != *item.size) return false;
  if (check_digest && item.digest) return digest_matches(path, *item.digest);
  return true;
}

Status place_file(const fs::path& temp, const fs::path& dest, bool executable) {
  if (executable) {
    struct stat st{};
    if (::stat(temp.c_str(), &st) != 0) return fail(CoreError::io_errno(temp, errno));
    if ((st.st_mode & 0111) != 0111 && ::chmod(temp.c_str(), (st.st_mode & 07777) | 0755) != 0)
      return fail(CoreError::io_errno(temp, errno));
  }
  if (::rename(temp.c_str(), dest.c_str()) != 0) return fail(CoreError::io_errno(dest, errno));
  return {};
}

// Gives each further path the finished file: what is there goes first, then
// a hard link, else a copy.
Status place_further(const DownloadItem& item) {
  for (const auto& path : item.further_paths) {
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(CoreError::io_errno(path, errno));
    if (::link(item.dest.c_str(), path.c_str()) == 0) continue;
    fs::copy_file(item.dest, path, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail(CoreError::io(path, ec));
  }
  return {};
}

// Links (or copies) the first local source with the expected content into
// place. False when none fits.
Result<bool> copy_from_local(const DownloadItem& item, const fs::path& temp) {
  for (const auto& source : item.local_sources) {
    if (!file_matches(source, item, true)) continue;
    std::error_code made;
    fs::create_directories(temp.parent_path(), made);  // the link or copy below reports a folder that can't be made
    ::unlink(temp.c_str());
    if (::link(source.c_str(), temp.c_str()) != 0) {
      std::error_code ec;
      fs::copy_file(source, temp, fs::copy_options::overwrite_existing, ec);
      if (ec) return fail(CoreError::io(temp, ec));
    }
    VARU_TRY_VOID(place_file(temp, item.dest, item.executable));
    return true;
  }
  return false;
}

// Feeds the first `length` bytes of the kept partial to a fresh hasher.
Result<Hasher> rehash_prefix(const fs::path& temp, HashKind kind, std::uint64_t length) {
  const base::UniqueFd file(::open(temp.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return fail(CoreError::io_errno(temp, errno));
  const int fd = file.get();
  Hasher hasher(kind);
  std::vector<char> buf(256 * 1024);
  std::uint64_t left = length;
  while (left > 0) {
    ssize_t n = ::read(fd, buf.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size())));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(CoreError::io_errno(temp, n < 0 ? errno : EIO));
    hasher.update(buf.data(), static_cast<std::size_t>(n));
    left -= static_cast<std::uint64_t>(n);
  }
  return hasher;
}

// ---- the temporary file, written through a buffer ----

class PartFile {
 public:
  // `end`: the file's expected length, when known.
  PartFile(fs::path path, std::size_t capacity, std::optional<std::uint64_t> end) : path_(std::move(path)), end_(end) {
    buf_.reserve(capacity);
  }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  bool is_open() const { return fd_.valid(); }

  Status open(std::uint64_t offset) {
    if (offset == 0) {
      fd_.reset(::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
      if (!fd_ && errno == ENOENT && path_.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(path_.parent_path(), ec);
        if (ec) return fail(CoreError::io(path_.parent_path(), ec));
        fd_.reset(::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
      }
      if (!fd_) return fail(CoreError::io_errno(path_, errno));
      pos_ = 0;
      return {};
    }
    fd_.reset(::open(path_.c_str(), O_WRONLY | O_CLOEXEC));
    if (!fd_) return fail(CoreError::io_errno(path_, errno));
    if (::lseek(fd_.get(), static_cast<off_t>(offset), SEEK_SET) < 0) return fail(CoreError::io_errno(path_, errno));
    pos_ = offset;
    return {};
  }

  // Buffers `data`; when more comes for a full buffer, the buffer is written
  // up to the last page boundary of the file it reaches (the bytes past it
  // stay for the next write). The writes then fill whole pages, which the
  // page cache takes in large folios, at far less kernel time than small or
  // unaligned writes. A body that fits the buffer is written once, by `flush`.
  Status write(std::string_view data) {
    // The whole rest of the file at once (a small file in one piece): written
    // as it is, without the copy.
    if (buf_.empty() && end_ && pos_ + data.size() == *end_) return write_all(data);
    while (!data.empty()) {
      if (buf_.size() == buf_.capacity()) {
        const auto keep = static_cast<std::size_t>((pos_ + buf_.size()) % kPage);
        VARU_TRY_VOID(write_all(std::string_view(buf_.data(), buf_.size() - keep)));
        std::memmove(buf_.data(), buf_.data() + buf_.size() - keep, keep);
        buf_.resize(keep);
      }
      const std::size_t take = std::min(data.size(), buf_.capacity() - buf_.size());
      buf_.insert(buf_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(take));
      data.remove_prefix(take);
    }
    return {};
  }

  Status flush() {
    if (buf_.empty()) return {};
    auto r = write_all(std::string_view(buf_.data(), buf_.size()));
    buf_.clear();
    return r;
  }

  void close() { fd_.reset(); }

 private:
  static constexpr std::uint64_t kPage = 4096;

  Status write_all(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::write(fd_.get(), data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(CoreError::io_errno(path_, errno));
      if (n == 0) return fail(CoreError::io_other(path_, "failed to write whole buffer"));
      data.remove_prefix(static_cast<std::size_t>(n));
      pos_ += static_cast<std::uint64_t>(n);
    }
    return {};
  }

  fs::path path_;
  std::optional<std::uint64_t> end_;
  base::UniqueFd fd_;
  std::uint64_t pos_ = 0;  // the file offset the next write goes to
  std::vector<char> buf_;
};

// ---- large transfers: hashing beside the receiving ----

// From this many bytes to receive on, a transfer is hashed on a helper thread.
constexpr std::uint64_t kPipedTransfer = 16u << 20;

// Hashes the received bytes of one large transfer on a helper thread, so
// that the receiving thread only receives, writes and copies each chunk
// while it is still in the CPU's cache. The chunks are copied into
// blocks of 1 MiB; each full block goes to the helper. At most eight blocks
// are in hand at once (small enough to stay in the shared cache while they
// wait); the receiving side waits for a free one. `finish` hands over the
// last partial block and waits until everything is hashed; only then may the
// hasher be looked at.
class HashPipe {
 public:
  static constexpr std::size_t kBlock = 1u << 20;
  static constexpr std::size_t kBlocks = 8;

  explicit HashPipe(Hasher& hasher) : hasher_(hasher) {
    current_.reserve(kBlock);
    worker_ = std::thread([this] { drain(); });
  }
  ~HashPipe() { finish(); }
  HashPipe(const HashPipe&) = delete;
  HashPipe& operator=(const HashPipe&) = delete;

  void update(std::string_view data) {
    while (!data.empty()) {
      const std::size_t take = std::min(data.size(), kBlock - current_.size());
      current_.insert(current_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(take));
      data.remove_prefix(take);
      if (current_.size() == kBlock) hand_over();
    }
  }

  void finish() {
    if (!worker_.joinable()) return;
    if (!current_.empty()) hand_over();
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    ready_.notify_all();
    worker_.join();
  }

 private:
  void hand_over() {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return full_.size() + 1 < kBlocks; });
    full_.push_back(std::move(current_));
    if (!spare_.empty()) {
      current_ = std::move(spare_.back());
      spare_.pop_back();
    } else {
      current_ = {};
      current_.reserve(kBlock);
    }
    lock.unlock();
    ready_.notify_one();
  }

  void drain() {
    for (;;) {
      std::vector<char> block;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !full_.empty() || done_; });
        if (full_.empty()) return;
        block = std::move(full_.front());
        full_.pop_front();
      }
      hasher_.update(block.data(), block.size());
      block.clear();
      {
        std::lock_guard lock(mutex_);
        spare_.push_back(std::move(block));
      }
      freed_.notify_one();
    }
  }

  Hasher& hasher_;
  std::vector<char> current_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable freed_;
  std::deque<std::vector<char>> full_;
  std::vector<std::vector<char>> spare_;
  bool done_ = false;
  std::thread worker_;
};

// ---- one fetch ----

enum class Verdict { Retry, NextUrl, Abort, Done };

struct AttemptEnd {
  Verdict verdict;
  std::optional<CoreError> error;
  std::optional<std::chrono::milliseconds> hint;
};

class Fetch {
 public:
  Fetch(const fs::path& temp, const ItemContext& ctx, const DownloadItem& item, HttpSession* session)
      : temp_(temp),
        ctx_(ctx),
        item_(item),
        session_(session),
        resumable_(download_resumable(item, ctx.policy.resume_threshold)) {
    reset_hasher();
  }

  // Tries the item's URLs until the file is in place or every try failed.
  Result<std::uint64_t> run() {
    prepare();
    return go_on();
  }

  // Takes up a kept partial; once, before the first attempt.
  void prepare() {
    if (resumable_) resume_from_kept_partial();
    if (!ctx_.items_unit) advance(offset_);
  }

  // Starts the next attempt as a transfer beside the session's others;
  // `done` is called from the session's `run` once `ended` may be asked.
  // False when no URL is left (`go_on` gives the answer then).
  bool start(HttpSession& session, std::function<void()> done) {
    if (url_ >= item_.urls.size()) return false;
    HttpRequest request = begin_attempt(item_.urls[url_]);
    session.start(
        request, [this](const HttpHead& head) { return on_head(head); },
        [this](std::string_view chunk) { return on_chunk(chunk); },
        [this, done = std::move(done)](std::expected<HttpHead, HttpFailure> head) {
          ended_ = end_attempt(std::move(head));
          done();
        });
    return true;
  }

  // The answer once a started attempt ended, or nothing when the item goes
  // on with `go_on` (another attempt, perhaps after a wait).
  std::optional<Result<std::uint64_t>> ended() { return decide(std::move(*ended_)); }

  // Goes on from the last attempt's decision, waiting and trying again on
  // this thread until the file is in place or every try failed.
  Result<std::uint64_t> go_on() {
    for (;;) {
      if (url_ >= item_.urls.size()) return give_up();
      if (wait_) {
        const auto delay = *std::exchange(wait_, std::nullopt);
        if (!async::sleep_for(delay, ctx_.token)) return fail(CoreError::cancelled());
      }
      const std::string& url = item_.urls[url_];
      HttpRequest request = begin_attempt(url);
      auto on_head_fn = [this](const HttpHead& head) { return on_head(head); };
      auto on_chunk_fn = [this](std::string_view chunk) { return on_chunk(chunk); };
      auto head = session_ ? session_->stream(request, on_head_fn, on_chunk_fn, &ctx_.token)
                           : ctx_.client.stream(request, on_head_fn, on_chunk_fn, &ctx_.token);
      if (auto answer = decide(end_attempt(std::move(head)))) return std::move(*answer);
    }
  }

 private:
  // What one attempt holds while its transfer runs.
  struct Attempt {
    std::string url;
    PartFile file;
    std::optional<AttemptEnd> decided;
    // A large transfer is hashed beside the receiving.
    std::optional<HashPipe> pipe;
    Attempt(std::string u, const fs::path& temp, std::size_t capacity, std::optional<std::uint64_t> end)
        : url(std::move(u)), file(temp, capacity, end) {}
    void drain() {
      if (pipe) pipe->finish();
      pipe.reset();
    }
  };

  void advance(std::uint64_t n) {
    if (n) ctx_.task.advance(n);
  }
  void reset_hasher() {
    hasher_.reset();
    if (item_.digest) hasher_.emplace(item_.digest->kind());
  }
  void discard_partial() {
    if (!ctx_.items_unit) ctx_.task.retreat(offset_);
    reset_hasher();
    offset_ = 0;
  }

  // Every try failed: the temporary file goes, with its progress. A
  // network failure names the file it was fetching.
  Result<std::uint64_t> give_up() {
    ::unlink(temp_.c_str());
    if (!ctx_.items_unit) ctx_.task.retreat(offset_);
    if (last_error_) {
      if (auto* network = last_error_->get<NetworkError>()) network->file = fs::path(item_.dest).filename().string();
      return fail(std::move(*last_error_));
    }
    return fail(CoreError::invalid_input("No URL to download " + item_.dest + "."));
  }

  // The answer after an attempt, or nothing when another attempt follows
  // (on the same URL after `wait_`, or on the next URL).
  std::optional<Result<std::uint64_t>> decide(AttemptEnd end) {
    const std::uint32_t n = tries_ + 1;
    switch (end.verdict) {
      case Verdict::Done:
        return bytes_received_;
      case Verdict::Abort:
        return fail(std::move(*end.error));
      case Verdict::NextUrl:
        last_error_ = std::move(end.error);
        next_url();
        break;
      case Verdict::Retry:
        log::debug(kTarget, "try {} of {} failed: {}", n, item_.urls[url_], end.error->to_string());
        last_error_ = std::move(end.error);
        if (n < ctx_.policy.attempts) {
          wait_ = retry_delay(ctx_.policy, n, end.hint);
          tries_ = n;
        } else {
          next_url();
        }
        break;
    }
    if (url_ >= item_.urls.size()) return give_up();
    return std::nullopt;
  }

  void next_url() {
    ++url_;
    tries_ = 0;
  }

  void resume_from_kept_partial() {
    // A download worker runs on the blocking pool: the stat and the
    // re-hash of the kept part run right here.
    struct stat st{};
    if (::stat(temp_.c_str(), &st) != 0) return;
    const auto length = static_cast<std::uint64_t>(st.st_size);
    if (length == 0 || length >= *item_.size) return;
    if (!item_.digest) {
      offset_ = length;
      return;
    }
    auto hasher = rehash_prefix(temp_, item_.digest->kind(), length);
    if (!hasher) return;  // the partial went away: start from byte 0
    hasher_.emplace(std::move(*hasher));
    offset_ = length;
  }

  static AttemptEnd from_failure(const HttpFailure& f) {
    if (f.kind == HttpFailureKind::Cancelled) return {Verdict::Abort, CoreError::cancelled(), {}};
    bool next = f.kind == HttpFailureKind::Build || f.kind == HttpFailureKind::Redirect;
    return {next ? Verdict::NextUrl : Verdict::Retry, f.to_error(), {}};
  }

  std::size_t buffer_capacity() const {
    if (!item_.size) return 65'536;
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(*item_.size, 8'192, 262'144));
  }

  HttpRequest begin_attempt(const std::string& url) {
    if (!resumable_ && offset_ != 0) discard_partial();
    HttpRequest request;
    request.url = url;
    if (offset_ > 0) {
      request.headers.push_back({"Range", "bytes=" + std::to_string(offset_) + "-"});
      request.headers.push_back({"Accept-Encoding", "identity"});
    }
    attempt_.emplace(url, temp_, buffer_capacity(), item_.size);
    return request;
  }

  bool on_head(const HttpHead& head) {
    Attempt& a = *attempt_;
    const std::string& url = a.url;
    const auto size = item_.size;
    if (offset_ > 0) {
      if (head.status == 416) {
        discard_partial();
        a.decided = AttemptEnd{Verdict::Retry, CoreError::network(url, 416), std::chrono::milliseconds(0)};
        return false;
      }
      if (core::is_success_status(head.status) && !range_honoured(head, offset_)) discard_partial();
    }
    switch (classify_status(head.status)) {
      case AttemptClass::Pass:
        break;
      case AttemptClass::Retry:
        a.decided = AttemptEnd{Verdict::Retry, CoreError::network(url, head.status),
                               retry_after_hint(head, std::chrono::system_clock::now())};
        return false;
      case AttemptClass::NextUrl:
        a.decided = AttemptEnd{Verdict::NextUrl, CoreError::network(url, head.status), {}};
        return false;
    }
    if (size && head.exact_length && offset_ + *head.exact_length != *size) {
      std::uint64_t actual = offset_ + *head.exact_length;
      discard_partial();
      a.decided = AttemptEnd{Verdict::Retry, CoreError::size_mismatch(url, *size, actual), {}};
      return false;
    }
    if (auto opened = a.file.open(offset_); !opened) {
      a.decided = AttemptEnd{Verdict::Abort, std::move(opened).error(), {}};
      return false;
    }
    if (hasher_ && size && *size - offset_ >= kPipedTransfer) a.pipe.emplace(*hasher_);
    return true;
  }

  bool on_chunk(std::string_view chunk) {
    Attempt& a = *attempt_;
    const auto size = item_.size;
    if (size && offset_ + chunk.size() > *size) {
      std::uint64_t actual = offset_ + chunk.size();
      a.drain();
      discard_partial();
      a.decided = AttemptEnd{Verdict::Retry, CoreError::size_mismatch(a.url, *size, actual), {}};
      return false;
    }
    if (a.pipe) a.pipe->update(chunk);
    else if (hasher_) hasher_->update(chunk.data(), chunk.size());
    if (auto w = a.file.write(chunk); !w) {
      a.decided = AttemptEnd{Verdict::Abort, std::move(w).error(), {}};
      return false;
    }
    offset_ += chunk.size();
    bytes_received_ += chunk.size();
    if (!ctx_.items_unit) advance(chunk.size());
    return true;
  }

  // How the attempt begun last ended, once its transfer gave `head`.
  AttemptEnd end_attempt(std::expected<HttpHead, HttpFailure> head) {
    // The attempt's file and hashing go with it, whatever the way out.
    struct Done {
      std::optional<Attempt>& attempt;
      ~Done() { attempt.reset(); }
    } done{attempt_};
    Attempt& a = *attempt_;
    // Everything received is hashed before the hasher is looked at.
    a.drain();
    if (a.decided) return std::move(*a.decided);
    if (!head) {
      const HttpFailure& f = head.error();
      if (f.body_started && f.kind != HttpFailureKind::Cancelled) {
        // Keep what arrived so a resumable item goes on from here.
        if (!a.file.flush()) discard_partial();
      } else if (f.kind == HttpFailureKind::Cancelled) {
        core::ignore(a.file.flush(), "a cancelled item keeps what it could");
      }
      return from_failure(f);
    }
    if (auto flushed = a.file.flush(); !flushed) return {Verdict::Abort, std::move(flushed).error(), {}};
    a.file.close();

    const auto size = item_.size;
    if (size && offset_ != *size) {
      std::uint64_t actual = offset_;
      discard_partial();
      return {Verdict::Retry, CoreError::size_mismatch(a.url, *size, actual), {}};
    }
    if (item_.digest) {
      Digest got = std::move(*hasher_).finish();
      hasher_.reset();
      if (!(got == *item_.digest)) {
        discard_partial();
        return {Verdict::Retry, CoreError::hash_mismatch(a.url, digest_hex(*item_.digest), digest_hex(got)), {}};
      }
    }
    auto placed = place_file(temp_, item_.dest, item_.executable);
    if (!placed) return {Verdict::Abort, std::move(placed).error(), {}};
    return {Verdict::Done, std::nullopt, {}};
  }

  const fs::path& temp_;
  const ItemContext& ctx_;
  const DownloadItem& item_;
  HttpSession* session_;
  const bool resumable_;
  std::uint64_t offset_ = 0;
  std::optional<Hasher> hasher_;
  std::uint64_t bytes_received_ = 0;
  std::optional<CoreError> last_error_;
  std::size_t url_ = 0;      // the URL tried now
  std::uint32_t tries_ = 0;  // failed tries of it so far
  std::optional<std::chrono::milliseconds> wait_;  // before the next try
  std::optional<Attempt> attempt_;
  std::optional<AttemptEnd> ended_;  // of a started attempt
};

Result<std::uint64_t> fetch_to_part(const fs::path& temp, const ItemContext& ctx, const DownloadItem& item,
                                    HttpSession* session) {
  return Fetch(temp, ctx, item, session).run();
}

// Before any fetch, with the destination claimed: the item ends here when
// its file is in place or linked from a local copy.
std::optional<Result<ItemOutcome>> settle_without_fetch(const DownloadItem& item, bool needs_check,
                                                        const ItemContext& ctx, const fs::path& temp) {
  auto count_whole = [&] { ctx.task.advance(ctx.items_unit ? 1 : item.size.value_or(0)); };
  bool check_digest = needs_check && ctx.verify_existing;
  if (file_matches(item.dest, item, check_digest)) {
    count_whole();
    return ItemOutcome(InPlace{});
  }
  if (ctx.token.is_cancelled()) return fail(CoreError::cancelled());
  if (!item.local_sources.empty() && item.digest) {
    auto linked = copy_from_local(item, temp);
    if (!linked) return fail(std::move(linked).error());
    if (*linked) {
      count_whole();
      return ItemOutcome(FromLocal{});
    }
    if (ctx.token.is_cancelled()) return fail(CoreError::cancelled());
  }
  return std::nullopt;
}

// The item's outcome from what its fetch gave.
Result<ItemOutcome> fetched(Result<std::uint64_t> bytes, const ItemContext& ctx) {
  if (!bytes) return fail(std::move(bytes).error());
  if (ctx.items_unit) ctx.task.advance(1);
  return ItemOutcome(Downloaded{*bytes});
}

// The last steps of an item still holding its destination: the further
// paths get the file; a cancelled item that can't resume removes its
// temporary file (before the claim goes, so a waiting item never loses the
// file it is about to write).
Result<ItemOutcome> conclude_item(Result<ItemOutcome> result, const DownloadItem& item, const ItemContext& ctx,
                                  const fs::path& temp) {
  if (result && !item.further_paths.empty()) {
    if (auto placed = place_further(item); !placed)
      result = fail(std::move(placed).error());
  }
  if (!result && result.error().is_cancelled() && !download_resumable(item, ctx.policy.resume_threshold))
    ::unlink(temp.c_str());
  return result;
}

Result<ItemOutcome> download_one(const DownloadItem& item, bool needs_check, const ItemContext& ctx,
                                 HttpSession* session) {
  const fs::path temp = download_temp_path(item.dest);
  // A cancelled item that is not resumable removes its temporary file, but
  // only while it holds the destination: otherwise the file may be the work
  // in progress of another item for the same destination.
  if (ctx.token.is_cancelled()) {
    // With the token cancelled the claim only succeeds when nobody holds it.
    if (!download_resumable(item, ctx.policy.resume_threshold) && ctx.in_flight->claim(item.dest, ctx.token)) {
      ::unlink(temp.c_str());
      ctx.in_flight->release(item.dest);
    }
    return fail(CoreError::cancelled());
  }
  VARU_TRY_VOID(ctx.in_flight->claim(item.dest, ctx.token));
  struct Release {
    const ItemContext& ctx;
    const std::string& dest;
    ~Release() { ctx.in_flight->release(dest); }
  } release{ctx, item.dest};
  auto result = [&]() -> Result<ItemOutcome> {
    if (auto settled = settle_without_fetch(item, needs_check, ctx, temp)) return std::move(*settled);
    return fetched(fetch_to_part(temp, ctx, item, session), ctx);
  }();
  return conclude_item(std::move(result), item, ctx, temp);
}

}  // namespace

struct ItemWork::State {
  fs::path temp;
  bool claimed = false;
  std::optional<Fetch> fetch;
  std::optional<Result<ItemOutcome>> outcome;
};

ItemWork::ItemWork(const DownloadItem& item, bool needs_check, const ItemContext& ctx, HttpSession& session)
    : item_(item), needs_check_(needs_check), ctx_(ctx), session_(session), state_(std::make_unique<State>()) {
  state_->temp = download_temp_path(item.dest);
}

ItemWork::~ItemWork() {
  if (state_->claimed) ctx_.in_flight->release(item_.dest);
}

ItemWork::Step ItemWork::begin(std::function<void()> ended) {
  State& st = *state_;
  if (ctx_.token.is_cancelled() || !ctx_.in_flight->try_claim(item_.dest)) return Step::Later;
  st.claimed = true;
  if (auto settled = settle_without_fetch(item_, needs_check_, ctx_, st.temp)) {
    st.outcome = conclude_item(std::move(*settled), item_, ctx_, st.temp);
    return Step::Done;
  }
  st.fetch.emplace(st.temp, ctx_, item_, &session_);
  st.fetch->prepare();
  if (st.fetch->start(session_, std::move(ended))) return Step::Transferring;
  st.outcome = conclude_item(fetched(st.fetch->go_on(), ctx_), item_, ctx_, st.temp);
  return Step::Done;
}

ItemWork::Step ItemWork::transfer_ended() {
  State& st = *state_;
  auto answer = st.fetch->ended();
  if (!answer) return Step::Later;
  st.outcome = conclude_item(fetched(std::move(*answer), ctx_), item_, ctx_, st.temp);
  return Step::Done;
}

Result<ItemOutcome> ItemWork::finish() {
  State& st = *state_;
  if (st.outcome) return std::move(*st.outcome);
  if (!st.claimed) return download_one(item_, needs_check_, ctx_, &session_);
  return conclude_item(fetched(st.fetch->go_on(), ctx_), item_, ctx_, st.temp);
}

}  // namespace varu::core
