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

#include "core/async/run_blocking.h"
#include "core/ignore.h"
#include "core/log.h"

namespace varu::core {

namespace {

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
  int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(CoreError::io_errno(temp, errno));
  Hasher hasher(kind);
  std::vector<char> buf(256 * 1024);
  std::uint64_t left = length;
  while (left > 0) {
    ssize_t n = ::read(fd, buf.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size())));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = n < 0 ? errno : EIO;
      ::close(fd);
      return fail(CoreError::io_errno(temp, err));
    }
    hasher.update(buf.data(), static_cast<std::size_t>(n));
    left -= static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  return hasher;
}

// ---- the temporary file, written through a buffer ----

class PartFile {
 public:
  PartFile(fs::path path, std::size_t capacity) : path_(std::move(path)) { buf_.reserve(capacity); }
  ~PartFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  bool is_open() const { return fd_ >= 0; }

  Status open(std::uint64_t offset) {
    if (offset == 0) {
      fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (fd_ < 0 && errno == ENOENT && path_.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(path_.parent_path(), ec);
        if (ec) return fail(CoreError::io(path_.parent_path(), ec));
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      }
      if (fd_ < 0) return fail(CoreError::io_errno(path_, errno));
      pos_ = 0;
      return {};
    }
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) return fail(CoreError::io_errno(path_, errno));
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return fail(CoreError::io_errno(path_, errno));
    pos_ = offset;
    return {};
  }

  // Buffers `data`; when more comes for a full buffer, the buffer is written
  // up to the last page boundary of the file it reaches (the bytes past it
  // stay for the next write). The writes then fill whole pages, which the
  // page cache takes in large folios, at far less kernel time than small or
  // unaligned writes. A body that fits the buffer is written once, by `flush`.
  Status write(std::string_view data) {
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

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  static constexpr std::uint64_t kPage = 4096;

  Status write_all(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(CoreError::io_errno(path_, errno));
      if (n == 0) return fail(CoreError::io_other(path_, "failed to write whole buffer"));
      data.remove_prefix(static_cast<std::size_t>(n));
      pos_ += static_cast<std::uint64_t>(n);
    }
    return {};
  }

  fs::path path_;
  int fd_ = -1;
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

  Result<std::uint64_t> run() {
    if (resumable_) resume_from_kept_partial();
    if (!ctx_.items_unit) advance(offset_);
    for (const auto& url : item_.urls) {
      for (std::uint32_t n = 1; n <= ctx_.policy.attempts; ++n) {
        AttemptEnd end = attempt(url, n);
        if (end.verdict == Verdict::Done) return bytes_received_;
        if (end.verdict == Verdict::Abort) return fail(std::move(*end.error));
        if (end.verdict == Verdict::NextUrl) {
          last_error_ = std::move(end.error);
          break;
        }
        log::debug(kTarget, "try {} of {} failed: {}", n, url, end.error->to_string());
        last_error_ = std::move(end.error);
        if (n < ctx_.policy.attempts) {
          if (!async::sleep_for(retry_delay(ctx_.policy, n, end.hint), ctx_.token))
            return fail(CoreError::cancelled());
        }
      }
    }
    ::unlink(temp_.c_str());
    if (!ctx_.items_unit) ctx_.task.retreat(offset_);
    if (last_error_) return fail(std::move(*last_error_));
    return fail(CoreError::invalid_input("No URL to download " + item_.dest + "."));
  }

 private:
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

  void resume_from_kept_partial() {
    // One stat: not worth a hop to the blocking pool, as this thread waits
    // for the transfer anyway.
    struct stat st{};
    if (::stat(temp_.c_str(), &st) != 0) return;
    const auto length = static_cast<std::uint64_t>(st.st_size);
    if (length == 0 || length >= *item_.size) return;
    if (!item_.digest) {
      offset_ = length;
      return;
    }
    auto hasher = async::run_blocking(
        [temp = temp_, kind = item_.digest->kind(), l = length] { return rehash_prefix(temp, kind, l); });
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

  AttemptEnd attempt(const std::string& url, std::uint32_t) {
    if (!resumable_ && offset_ != 0) discard_partial();
    HttpRequest request;
    request.url = url;
    if (offset_ > 0) {
      request.headers.push_back({"Range", "bytes=" + std::to_string(offset_) + "-"});
      request.headers.push_back({"Accept-Encoding", "identity"});
    }
    PartFile file(temp_, buffer_capacity());
    std::optional<AttemptEnd> decided;
    const auto size = item_.size;
    // A large transfer is hashed beside the receiving.
    std::optional<HashPipe> pipe;
    auto drain = [&] {
      if (pipe) pipe->finish();
      pipe.reset();
    };

    auto on_head = [&](const HttpHead& head) -> bool {
      if (offset_ > 0) {
        if (head.status == 416) {
          discard_partial();
          decided = AttemptEnd{Verdict::Retry, CoreError::network(url, 416), std::chrono::milliseconds(0)};
          return false;
        }
        if (head.status >= 200 && head.status <= 299 && !range_honoured(head, offset_)) discard_partial();
      }
      switch (classify_status(head.status)) {
        case AttemptClass::Pass:
          break;
        case AttemptClass::Retry:
          decided = AttemptEnd{Verdict::Retry, CoreError::network(url, head.status),
                               retry_after_hint(head, std::chrono::system_clock::now())};
          return false;
        case AttemptClass::NextUrl:
          decided = AttemptEnd{Verdict::NextUrl, CoreError::network(url, head.status), {}};
          return false;
      }
      if (size && head.exact_length && offset_ + *head.exact_length != *size) {
        std::uint64_t actual = offset_ + *head.exact_length;
        discard_partial();
        decided = AttemptEnd{Verdict::Retry, CoreError::size_mismatch(url, *size, actual), {}};
        return false;
      }
      if (auto opened = file.open(offset_); !opened) {
        decided = AttemptEnd{Verdict::Abort, std::move(opened).error(), {}};
        return false;
      }
      if (hasher_ && size && *size - offset_ >= kPipedTransfer) pipe.emplace(*hasher_);
      return true;
    };

    auto on_chunk = [&](std::string_view chunk) -> bool {
      if (size && offset_ + chunk.size() > *size) {
        std::uint64_t actual = offset_ + chunk.size();
        drain();
        discard_partial();
        decided = AttemptEnd{Verdict::Retry, CoreError::size_mismatch(url, *size, actual), {}};
        return false;
      }
      if (pipe) pipe->update(chunk);
      else if (hasher_) hasher_->update(chunk.data(), chunk.size());
      if (auto w = file.write(chunk); !w) {
        decided = AttemptEnd{Verdict::Abort, std::move(w).error(), {}};
        return false;
      }
      offset_ += chunk.size();
      bytes_received_ += chunk.size();
      if (!ctx_.items_unit) advance(chunk.size());
      return true;
    };

    auto head = session_ ? session_->stream(request, on_head, on_chunk, &ctx_.token)
                         : ctx_.client.stream(request, on_head, on_chunk, &ctx_.token);
    // Everything received is hashed before the hasher is looked at.
    drain();
    if (decided) return std::move(*decided);
    if (!head) {
      const HttpFailure& f = head.error();
      if (f.body_started && f.kind != HttpFailureKind::Cancelled) {
        // Keep what arrived so a resumable item goes on from here.
        if (!file.flush()) discard_partial();
      } else if (f.kind == HttpFailureKind::Cancelled) {
        core::ignore(file.flush(), "a cancelled item keeps what it could");
      }
      return from_failure(f);
    }
    if (auto flushed = file.flush(); !flushed) return {Verdict::Abort, std::move(flushed).error(), {}};
    file.close();

    if (size && offset_ != *size) {
      std::uint64_t actual = offset_;
      discard_partial();
      return {Verdict::Retry, CoreError::size_mismatch(url, *size, actual), {}};
    }
    if (item_.digest) {
      Digest got = std::move(*hasher_).finish();
      hasher_.reset();
      if (!(got == *item_.digest)) {
        discard_partial();
        return {Verdict::Retry, CoreError::hash_mismatch(url, digest_hex(*item_.digest), digest_hex(got)), {}};
      }
    }
    auto placed = async::run_blocking(
        [temp = temp_, dest = item_.dest, exe = item_.executable] { return place_file(temp, dest, exe); });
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
};

}  // namespace

Result<std::uint64_t> fetch_to_part(const fs::path& temp, const ItemContext& ctx, const DownloadItem& item,
                                    HttpSession* session) {
  return Fetch(temp, ctx, item, session).run();
}

Result<ItemOutcome> download_one(const DownloadItem& item, bool needs_check, const ItemContext& ctx,
                                 HttpSession* session) {
  const fs::path temp = download_temp_path(item.dest);
  const bool resumable = download_resumable(item, ctx.policy.resume_threshold);
  // A cancelled item that is not resumable removes its temporary file, but
  // only while it holds the destination: otherwise the file may be the work
  // in progress of another item for the same destination.
  if (ctx.token.is_cancelled()) {
    // With the token cancelled the claim only succeeds when nobody holds it.
    if (!resumable && ctx.in_flight->claim(item.dest, ctx.token)) {
      ::unlink(temp.c_str());
      ctx.in_flight->release(item.dest);
    }
    return fail(CoreError::cancelled());
  }
  auto count_whole = [&] { ctx.task.advance(ctx.items_unit ? 1 : item.size.value_or(0)); };

  auto work = [&]() -> Result<ItemOutcome> {
    VARU_TRY_VOID(ctx.in_flight->claim(item.dest, ctx.token));
    struct Release {
      const ItemContext& ctx;
      const std::string& dest;
      ~Release() { ctx.in_flight->release(dest); }
    } release{ctx, item.dest};

    auto claimed = [&]() -> Result<ItemOutcome> {
      bool check_digest = needs_check && ctx.verify_existing;
      auto in_place = async::run_blocking(
          [&]() -> Result<bool> { return file_matches(item.dest, item, check_digest); });
      if (!in_place) return fail(std::move(in_place).error());
      if (*in_place) {
        count_whole();
        return ItemOutcome(InPlace{});
      }
      if (ctx.token.is_cancelled()) return fail(CoreError::cancelled());
      if (!item.local_sources.empty() && item.digest) {
        bool linked = VARU_TRY(async::run_blocking([&] { return copy_from_local(item, temp); }));
        if (linked) {
          count_whole();
          return ItemOutcome(FromLocal{});
        }
        if (ctx.token.is_cancelled()) return fail(CoreError::cancelled());
      }
      std::uint64_t bytes = VARU_TRY(fetch_to_part(temp, ctx, item, session));
      if (ctx.items_unit) ctx.task.advance(1);
      return ItemOutcome(Downloaded{bytes});
    };
    auto result = claimed();
    if (result && !item.further_paths.empty()) {
      if (auto placed = async::run_blocking([&] { return place_further(item); }); !placed)
        result = fail(std::move(placed).error());
    }
    // Removed before the claim is released, so a waiting item never loses
    // the file it is about to write.
    if (!result && result.error().is_cancelled() && !resumable) ::unlink(temp.c_str());
    return result;
  };

  return work();
}

}  // namespace varu::core
