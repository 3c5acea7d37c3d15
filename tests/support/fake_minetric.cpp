/*
 * Serves a server list, single servers and their histories from JSON texts that tests add. Every
 * route leads to one dispatcher, which prefers a queued reply, then picks by path and ends in a
 * 404 body. The stored texts are shared with the server's handlers and guarded by a mutex; the
 * adding methods release it before they register a route.
 */
#include "tests/support/fake_minetric.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <functional>

#include <fmt/format.h>

#include "tests/support/fake_modrinth.h"

namespace varu::testing {

namespace {

// The unsigned char parameter matters: tolower is undefined for negative values, which bytes above
// 127 can be as plain char.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

std::string FakeMinetric::detail_path(std::string_view id) { return fmt::format("{}/{}", kListPath, id); }
std::string FakeMinetric::history_path(std::string_view id) { return fmt::format("{}/{}/history", kListPath, id); }

Reply FakeMinetric::json_reply(std::string body, int status) {
  Reply r{.status = status, .body = std::move(body), .content_type = "application/json"};
  // The tag is a hash of the body, so an unchanged document keeps its tag within a run. Error
  // replies get none.
  if (status >= 200 && status <= 299) r.etag = fmt::format("\"{:016x}\"", std::hash<std::string>{}(r.body));
  return r;
}

FakeMinetric::FakeMinetric() {
  server_.route(std::string(kListPath), [this](const RecordedRequest& r) { return answer(r); });
}

void FakeMinetric::add_server(const std::string& id, std::string json) {
  {
    std::lock_guard lock(mutex_);
    servers_.push_back({id, std::move(json)});
  }
  // Registered only after the data is stored, so the new route can't be reached before its server
  // is there.
  server_.route(detail_path(id), [this](const RecordedRequest& r) { return answer(r); });
}

void FakeMinetric::add_history(const std::string& id, const std::string& range, std::string json) {
  {
    std::lock_guard lock(mutex_);
    histories_[id][range] = std::move(json);
  }
  server_.route(history_path(id), [this](const RecordedRequest& r) { return answer(r); });
}

void FakeMinetric::queue(const std::string& path, Reply reply) {
  {
    std::lock_guard lock(mutex_);
    queued_[path].push_back(std::move(reply));
  }
  server_.route(path, [this](const RecordedRequest& r) { return answer(r); });
}

Reply FakeMinetric::answer(const RecordedRequest& request) {
  std::unique_lock lock(mutex_);
  // Each queued reply is used once, in order; when the queue is empty the path gives its normal
  // answer again.
  if (auto q = queued_.find(request.path); q != queued_.end() && !q->second.empty()) {
    Reply r = std::move(q->second.front());
    q->second.pop_front();
    return r;
  }
  if (request.path == kListPath) {
    // list() locks the same non-recursive mutex, so keeping it here would deadlock.
    lock.unlock();
    return list(request);
  }
  for (const auto& s : servers_)
    if (request.path == detail_path(s.id)) return json_reply(R"({"server":)" + s.json + "}");
  for (const auto& [id, ranges] : histories_) {
    if (request.path != history_path(id)) continue;
    // An unknown range doesn't return here and ends in the 404 below.
    auto it = ranges.find(FakeModrinth::query_value(request.target, "range"));
    if (it != ranges.end()) return json_reply(it->second);
  }
  return json_reply(R"({"error":"not_found"})", 404);
}

Reply FakeMinetric::list(const RecordedRequest& request) {
  const std::string q = lower(FakeModrinth::query_value(request.target, "q"));
  const std::string page_text = FakeModrinth::query_value(request.target, "page");
  // The limit of five digits keeps stoul from overflowing. Text such as "abc" or "123456" is not
  // numeric and counts as the first page.
  const bool numeric = !page_text.empty() && page_text.size() <= 5 &&
                       std::all_of(page_text.begin(), page_text.end(), [](char c) { return c >= '0' && c <= '9'; });
  const bool first_page = !numeric || std::stoul(page_text) <= 1;
  std::vector<std::string> tags;
  const std::string_view target = request.target;
  // Without a '?' the clamp to the target's size gives an empty query and no pass. Otherwise each
  // pass drops the leading '?' or '&' and reads one pair: ?q=a&tag=x gives q=a, then tag=x.
  for (std::string_view query = target.substr(std::min(target.find('?'), target.size())); !query.empty();) {
    query.remove_prefix(1);
    const std::string_view pair = query.substr(0, query.find('&'));
    if (pair.starts_with("tag=")) tags.emplace_back(pair.substr(4));  // tags need no decoding
    query.remove_prefix(pair.size());
  }
  std::string items;
  std::size_t total = 0;
  {
    std::lock_guard lock(mutex_);
    if (!tag_rules_) tags.clear();
    if (tags.size() >= 2) return json_reply(R"({"error":"one tag only"})", 400);
    for (const auto& s : servers_) {
      auto parsed = nlohmann::json::parse(s.json, nullptr, false);
      // all_of is true for no tags, so an untagged request keeps every server.
      const bool tagged = std::all_of(tags.begin(), tags.end(), [&](const std::string& tag) {
        if (!parsed.is_object() || !parsed.contains("tags") || !parsed["tags"].is_array()) return false;
        for (const auto& t : parsed["tags"])
          if (t.is_string() && t.get<std::string>() == tag) return true;
        return false;
      });
      if (!tagged) continue;
      const auto text = [&](const char* key) {
        return parsed.is_object() && parsed.contains(key) && parsed[key].is_string() ? lower(parsed[key].get<std::string>())
                                                                                    : std::string();
      };
      if (!q.empty() && text("address").find(q) == std::string::npos && text("name").find(q) == std::string::npos)
        continue;
      // Counted before the page check, so later pages still report the full total.
      ++total;
      if (!first_page) continue;
      if (!items.empty()) items += ',';
      items += s.json;
    }
  }
  // Page 3 with two matches gives "servers":[], "page":3, "pages":1, "total":2. Doubled braces are
  // literal ones in fmt.
  return json_reply(fmt::format(R"({{"servers":[{}],"page":{},"pages":1,"total":{}}})", items,
                                first_page ? std::string("1") : page_text, total));
}

}  // namespace varu::testing
