// A worker's own transfers over a client: several at once, driven by one
// thread, over connections of their own.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <vector>

#include "core/async/cancel_token.h"
#include "core/http/client.h"

namespace varu::core {

class HttpSockets;  // a connection cache's open sockets (core/http/sockets.h)

// A client's transfers made by one worker (a download batch's) over a
// connection cache and transfer handles of its own, so that its transfers
// take no lock another worker holds; DNS answers and TLS sessions still come
// from the client's shared cache. Several transfers may run at once, all
// driven by the one thread that calls `run` (or `stream`). Its connections
// close with it. Not for use by two threads at once.
class HttpSession {
 public:
  // Called once with the answer of a started transfer, as `stream` gives it.
  using DoneFn = std::function<void(std::expected<HttpHead, HttpFailure>)>;

  explicit HttpSession(const HttpClient& client);
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  // Starts a transfer beside the others the session runs; its callbacks are
  // called from `run` (`done` right away when the request can't be made).
  void start(const HttpRequest& request, HttpClient::HeadFn on_head, HttpClient::ChunkFn on_chunk, DoneFn done);

  // Drives every started transfer until at least one has ended and calls the
  // `done` of each that ended; gives how many did. A cancellation of
  // `cancel` ends every running transfer as `Cancelled`.
  std::size_t run(const async::CancelToken* cancel);

  // The started transfers not yet ended.
  std::size_t running() const { return running_.size(); }

  // As `HttpClient::stream`; the other started transfers run on meanwhile
  // (and a cancellation of `cancel` ends them too).
  std::expected<HttpHead, HttpFailure> stream(const HttpRequest& request, const HttpClient::HeadFn& on_head,
                                              const HttpClient::ChunkFn& on_chunk,
                                              const async::CancelToken* cancel = nullptr);

 private:
  struct Started;
  std::shared_ptr<HttpClient::Shared> shared_;
  // The session's connections' sockets; outlives the multi handle, whose
  // clean-up closes them.
  std::unique_ptr<HttpSockets> sockets_;
  void* multi_ = nullptr;    // CURLM
  std::vector<void*> idle_;  // CURL handles, reset, for the next transfers
  std::vector<std::unique_ptr<Started>> running_;
};

}  // namespace varu::core
