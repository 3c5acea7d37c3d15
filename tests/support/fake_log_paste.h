// A loopback fake of the log-paste service: POST /1/log takes a JSON body
// {content, source}, keeps the content under a new id and answers
// {"success": true, "id", "url"}, the url serving the kept text back. A body
// that isn't such an object answers {"success": false, "error"} with 400.
// `answer_with` replaces the next answers (a refusal, a broken body), and
// every request is recorded.
//
//   varu::testing::FakeLogPaste paste;
//   // the client's base: paste.base(); what arrived: paste.pastes()
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/http_server.h"

namespace varu::testing {

class FakeLogPaste {
 public:
  struct Paste {
    std::string content;
    std::string source;
  };

  FakeLogPaste();

  std::string base() const { return server_.url(); }
  static constexpr const char* kUploadPath = "/1/log";

  // Every later upload gets `reply` (still recorded); none gives the
  // service's own answers again.
  void answer_with(std::optional<Reply> reply);
  // What was taken, in arrival order.
  std::vector<Paste> pastes() const;
  std::vector<RecordedRequest> uploads() const { return server_.requests(kUploadPath); }

 private:
  Reply upload(const RecordedRequest& request);

  mutable std::mutex mutex_;
  std::vector<Paste> pastes_;
  std::optional<Reply> scripted_;
  HttpServer server_;  // last: its handlers stop before the members above go
};

}  // namespace varu::testing
