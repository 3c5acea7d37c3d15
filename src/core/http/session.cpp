/*
 * Runs several libcurl transfers on the calling thread through one multi handle. A started
 * transfer lives in the running list until run takes it out, settles its answer and calls its done
 * callback, while its easy handle goes back to the idle list for reuse. The streaming call is
 * built on the same two steps, start and then run. Nothing here locks the lists, so one thread at
 * a time may use a session.
 */
#include "core/http/session.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <utility>

#include "core/async/blocking.h"
#include "core/async/wait.h"
#include "core/http/connection_cache.h"
#include "core/http/sockets.h"
#include "core/http/transfer.h"

namespace varu::core {

namespace {

// A session runs a few transfers at once: a few idle connections for each
// (to a few hosts) are all it needs.
constexpr long kSessionConnections = 16;

}  // namespace

// A transfer started on a session: its handle, its answer's state and what
// must live as long as it runs.
struct HttpSession::Started {
  CURL* easy = nullptr;
  internal::Transfer t;
  internal::HeaderList header_list;
  char errbuf[CURL_ERROR_SIZE] = {0};
  HttpClient::HeadFn on_head;
  HttpClient::ChunkFn on_chunk;
  DoneFn done;
  std::string url;
};

HttpSession::HttpSession(const HttpClient& client)
    : shared_(client.shared_), sockets_(std::make_unique<HttpSockets>()) {
  CURLM* multi = curl_multi_init();
  if (multi) curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, kSessionConnections);
  multi_ = multi;
}

HttpSession::~HttpSession() {
  auto* multi = static_cast<CURLM*>(multi_);
  // Transfers still running are dropped without a call to their done callback. Easy handles leave
  // the multi handle before they are freed, and the multi handle goes last, closing the cached
  // connections while the socket list still exists.
  for (auto& s : running_) {
    curl_multi_remove_handle(multi, s->easy);
    curl_easy_cleanup(s->easy);
  }
  for (void* e : idle_) curl_easy_cleanup(static_cast<CURL*>(e));
  if (multi) curl_multi_cleanup(multi);
}

void HttpSession::start(const HttpRequest& request, HttpClient::HeadFn on_head, HttpClient::ChunkFn on_chunk,
                        DoneFn done) {
  CURL* e = nullptr;
  if (!idle_.empty()) {
    e = static_cast<CURL*>(idle_.back());
    idle_.pop_back();
  } else {
    e = curl_easy_init();
  }
  if (!e || !multi_) {
    // An easy handle without a multi handle to run on is kept, so that the destructor frees it.
    if (e) idle_.push_back(e);
    done(std::unexpected(HttpFailure{HttpFailureKind::Build, request.url, "the transfer could not be created"}));
    return;
  }
  auto s = std::make_unique<Started>();
  s->easy = e;
  s->on_head = std::move(on_head);
  s->on_chunk = std::move(on_chunk);
  s->done = std::move(done);
  s->url = request.url;
  // The transfer state points into its own Started object, which is why that object is on the
  // heap: moving its unique_ptr between lists leaves these addresses valid.
  s->t.on_head = &s->on_head;
  s->t.on_chunk = &s->on_chunk;
  if (auto failed = internal::prepare_transfer(e, shared_->names.handle, *sockets_, shared_->config, request, s->t,
                                               s->header_list, s->errbuf)) {
    // The options set so far may point into the Started object, which is freed on return, so they
    // are cleared before the handle can be reused.
    curl_easy_reset(e);
    idle_.push_back(e);
    s->done(std::unexpected(std::move(*failed)));
    return;
  }
  // Lets run get from a finished easy handle back to its Started object.
  curl_easy_setopt(e, CURLOPT_PRIVATE, s.get());
  curl_multi_add_handle(static_cast<CURLM*>(multi_), e);
  running_.push_back(std::move(s));
}

std::size_t HttpSession::run(const async::CancelToken* cancel) {
  if (running_.empty()) return 0;
  // The transfers block this thread: never a worker's.
  async::assert_blocking_allowed();
  auto* multi = static_cast<CURLM*>(multi_);
  using Answer = std::expected<HttpHead, HttpFailure>;
  std::vector<std::pair<std::unique_ptr<Started>, Answer>> ended;
  // Takes `s` out of the multi handle and the running list with its answer;
  // its handle, reset, waits for the next transfer (the connection stays in
  // the session's cache).
  auto end = [&](Started* s, CURLcode result, bool cancelled) {
    curl_multi_remove_handle(multi, s->easy);
    // The erase shifts the running list, so callers loop on its last element or on libcurl's
    // messages instead of iterating over it.
    auto at = std::find_if(running_.begin(), running_.end(), [&](const auto& r) { return r.get() == s; });
    std::unique_ptr<Started> owned = std::move(*at);
    running_.erase(at);
    // The reset happens when this scope ends, after the answer has been concluded, and also if
    // concluding throws; the handle therefore returns to the idle list on either path.
    struct Recycle {
      HttpSession& session;
      CURL* e;
      ~Recycle() {
        curl_easy_reset(e);
        session.idle_.push_back(e);
      }
    } recycle{*this, s->easy};
    Answer answer = internal::conclude_transfer(s->t, result, cancelled, cancel, s->url, s->errbuf);
    ended.emplace_back(std::move(owned), std::move(answer));
  };

  std::atomic<bool> cancelled{false};
  async::CancelCallback on_cancel;
  if (cancel)
    on_cancel = cancel->on_cancel([&] {
      // May run on another thread while this one sleeps in the poll. The flag is set before the
      // wake-up, so the loop sees it on its next pass.
      cancelled.store(true);
      curl_multi_wakeup(multi);
    });
  for (;;) {
    if (cancelled.load() || (cancel && cancel->is_cancelled())) {
      while (!running_.empty()) end(running_.back().get(), CURLE_OK, true);
      break;
    }
    int still = 0;
    CURLMcode mc = curl_multi_perform(multi, &still);
    for (auto& s : running_) s->t.ack_received();
    // This error belongs to the multi handle, not to one transfer, so every running transfer ends
    // with the same text.
    if (mc != CURLM_OK) {
      while (!running_.empty()) {
        Started* s = running_.back().get();
        std::snprintf(s->errbuf, sizeof s->errbuf, "%s", curl_multi_strerror(mc));
        end(s, CURLE_FAILED_INIT, false);
      }
      break;
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      char* self = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &self);
      // Removing the easy handle invalidates the message; its result is copied as an argument
      // before that happens.
      end(reinterpret_cast<Started*>(self), msg->data.result, false);
    }
    // With three transfers running and one finished, this leaves the loop and run returns 1, the
    // other two staying for the next call. With none finished, the poll sleeps for at most a
    // second.
    if (!ended.empty()) break;
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  // The callback refers to locals of this function, so it is released before they go.
  on_cancel.reset();
  // Called only after the loop, when the running list is settled, so a done callback may start
  // another transfer on this session.
  for (auto& [s, answer] : ended) s->done(std::move(answer));
  return ended.size();
}

std::expected<HttpHead, HttpFailure> HttpSession::stream(const HttpRequest& request, const HttpClient::HeadFn& on_head,
                                                         const HttpClient::ChunkFn& on_chunk,
                                                         const async::CancelToken* cancel) {
  if (cancel && cancel->is_cancelled())
    return std::unexpected(HttpFailure{HttpFailureKind::Cancelled, request.url, "the request was cancelled"});
  std::optional<std::expected<HttpHead, HttpFailure>> answer;
  // A request that can't be made fills the answer here, and the loop below is skipped. Otherwise
  // run may return because another transfer ended first, so it is repeated until this one has its
  // answer.
  start(request, on_head, on_chunk, [&](std::expected<HttpHead, HttpFailure> a) { answer = std::move(a); });
  while (!answer) run(cancel);
  return std::move(*answer);
}

}  // namespace varu::core
