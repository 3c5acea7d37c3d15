#include "dev/mcp/session_store.h"

#include <algorithm>

#include "core/util/random_token.h"
#include "core/util/utf8.h"

namespace varu::dev {

namespace {

constexpr std::string_view kAnAgent = "an agent";

}  // namespace

std::optional<std::string> mcp_session_name(std::string_view name, std::size_t max_chars) {
  std::string kept;
  std::size_t chars = 0;
  for (std::size_t pos = 0; pos < name.size() && chars < max_chars;) {
    const core::Utf8Step step = core::utf8_decode_at(name, pos);
    pos += step.length;
    const char32_t c = step.ok ? step.code_point : U'\uFFFD';
    if (core::unicode_control(c)) continue;
    core::utf8_append(kept, c);
    ++chars;
  }
  if (core::trim_unicode(kept).empty()) return std::nullopt;
  return kept;
}

std::string McpSessionStore::create_mcp_session(std::string_view client_name,
                                                std::optional<std::string_view> agent) {
  std::string id = core::random_hex_token(16);
  McpSession session;
  session.id = id;
  session.client = mcp_session_name(client_name, kClientChars).value_or(std::string(kAnAgent));
  std::optional<std::string> named = agent ? mcp_session_name(*agent, kAgentChars) : std::nullopt;
  session.agent = named ? std::move(*named) : id;
  session.last_used = core::async::Clock::now();

  base::MutexLock hold(lock_);
  if (sessions_.size() >= kMaxSessions && !sessions_.contains(id)) evict_oldest();
  sessions_.insert_or_assign(id, Entry{std::move(session), ++uses_});
  return id;
}

std::optional<std::string> McpSessionStore::touch_mcp_session(std::string_view id) {
  const auto now = core::async::Clock::now();
  base::MutexLock hold(lock_);
  auto it = sessions_.find(std::string(id));
  if (it == sessions_.end()) return std::nullopt;
  it->second.session.last_used = std::max(it->second.session.last_used, now);
  it->second.use = ++uses_;
  return it->second.session.client;
}

std::optional<std::string> McpSessionStore::mcp_session_agent(std::string_view id) const {
  base::MutexLock hold(lock_);
  auto it = sessions_.find(std::string(id));
  if (it == sessions_.end()) return std::nullopt;
  return it->second.session.agent;
}

bool McpSessionStore::remove_mcp_session(std::string_view id) {
  base::MutexLock hold(lock_);
  return sessions_.erase(std::string(id)) > 0;
}

std::size_t McpSessionStore::size() const {
  base::MutexLock hold(lock_);
  return sessions_.size();
}

void McpSessionStore::evict_oldest() {
  auto oldest = std::min_element(sessions_.begin(), sessions_.end(), [](const auto& a, const auto& b) {
    if (a.second.session.last_used != b.second.session.last_used)
      return a.second.session.last_used < b.second.session.last_used;
    return a.second.use < b.second.use;
  });
  if (oldest != sessions_.end()) sessions_.erase(oldest);
}

}  // namespace varu::dev
