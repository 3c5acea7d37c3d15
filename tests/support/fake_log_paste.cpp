/*
 * Keeps uploaded texts in a vector and serves them back under ids made from their position. One
 * route takes uploads and a wildcard route looks up kept texts; both work under the same mutex, as
 * requests arrive on the server's side while the test reads.
 */
#include "tests/support/fake_log_paste.h"

#include <nlohmann/json.hpp>

namespace varu::testing {

namespace {

Reply json_reply(int status, const nlohmann::json& body) {
  return Reply{.status = status, .body = body.dump(), .content_type = "application/json"};
}

}  // namespace

FakeLogPaste::FakeLogPaste() {
  server_.route(kUploadPath, [this](const RecordedRequest& r) { return upload(r); });
  server_.route("/*", [this](const RecordedRequest& r) {
    std::lock_guard lock(mutex_);
    const std::string id = r.path.substr(1);
    // Ids count from 1, so /p1 gives pastes_[0]; an id beyond the end falls through to 404.
    for (std::size_t i = 0; i < pastes_.size(); ++i)
      if (id == "p" + std::to_string(i + 1)) return Reply{.body = pastes_[i].content, .content_type = "text/plain"};
    return Reply{.status = 404};
  });
}

Reply FakeLogPaste::upload(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  // Checked before the body is parsed, so an upload answered this way is not kept in pastes_.
  if (scripted_) return *scripted_;
  // With exceptions off, broken JSON gives a discarded value, which fails the is_object test
  // below.
  const auto body = nlohmann::json::parse(request.body, nullptr, false);
  if (request.method != "POST" || !body.is_object() || !body.contains("content") || !body["content"].is_string())
    return json_reply(400, {{"success", false}, {"error", "Required POST argument 'content' is empty."}});
  pastes_.push_back({body["content"].get<std::string>(), body.value("source", "")});
  const std::string id = "p" + std::to_string(pastes_.size());
  return json_reply(200, {{"success", true}, {"id", id}, {"url", server_.url("/" + id)}});
}

void FakeLogPaste::answer_with(std::optional<Reply> reply) {
  std::lock_guard lock(mutex_);
  scripted_ = std::move(reply);
}

std::vector<FakeLogPaste::Paste> FakeLogPaste::pastes() const {
  std::lock_guard lock(mutex_);
  return pastes_;
}

}  // namespace varu::testing
