/*
 * Turns a server address into a list of places to connect to, by way of a DNS SRV query.
 * SrvResolver keeps one configured c-ares channel; lookup copies it, sends the query on the copy
 * and drives it with poll until on_answer sets the done flag in QueryState or the limit passes.
 * Ordering is a separate step: order_srv_targets filters and sorts the answers it is given and
 * falls back to the address itself, so there is a target to try even when the lookup brought
 * nothing.
 */
#include "online/ping/srv.h"

#include <ares.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "core/async/blocking.h"
#include "core/log.h"
#include "online/ping/log_target.h"

namespace varu::online {

namespace {

constexpr int kClassIn = 1;
constexpr int kTypeSrv = 33;

void init_library() {
  static std::once_flag once;
  std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
}

std::string without_trailing_dots(std::string_view s) {
  while (s.ends_with('.')) s.remove_suffix(1);
  return std::string(s);
}

struct QueryState {
  bool done = false;
  SrvLookup result;
};

void on_answer(void* arg, int status, int /*timeouts*/, unsigned char* abuf, int alen) {
  auto* st = static_cast<QueryState*>(arg);
  // This has to come before st is used: in lookup the QueryState is declared after the channel, so
  // it is already gone when the channel's destructor ends the pending query with this status.
  if (status == ARES_EDESTRUCTION) return;  // our own teardown at the limit
  st->done = true;
  if (status == ARES_ENODATA || status == ARES_ENOTFOUND) {
    st->result.outcome = SrvLookup::Outcome::NoRecords;
    return;
  }
  if (status == ARES_ETIMEOUT) {
    st->result.outcome = SrvLookup::Outcome::TimedOut;
    return;
  }
  if (status != ARES_SUCCESS) {
    st->result.outcome = SrvLookup::Outcome::Failed;
    st->result.error = ares_strerror(status);
    return;
  }
  ares_srv_reply* replies = nullptr;
  const int parsed = ares_parse_srv_reply(abuf, alen, &replies);
  if (parsed == ARES_ENODATA) {
    st->result.outcome = SrvLookup::Outcome::NoRecords;
    return;
  }
  if (parsed != ARES_SUCCESS) {
    st->result.outcome = SrvLookup::Outcome::Failed;
    st->result.error = ares_strerror(parsed);
    return;
  }
  st->result.outcome = SrvLookup::Outcome::Answer;
  for (ares_srv_reply* r = replies; r; r = r->next)
    st->result.targets.push_back(SrvTarget{.target = without_trailing_dots(r->host ? r->host : ""),
                                           .port = r->port,
                                           .priority = r->priority,
                                           .weight = r->weight});
  // Frees the whole list at once; the host names were copied into targets above.
  ares_free_data(replies);
}

}  // namespace

// Owns one c-ares channel, either the resolver's configured one or the copy made for a lookup.
// Null means there is nothing to destroy, so a failed set-up resets the pointer to null.
struct SrvResolver::Channel {
  ares_channel channel = nullptr;
  ~Channel() {
    if (channel) ares_destroy(channel);
  }
};

SrvResolver::SrvResolver(std::unique_ptr<Channel> channel) : channel_(std::move(channel)) {}
SrvResolver::~SrvResolver() = default;

core::Result<std::shared_ptr<SrvResolver>> SrvResolver::create(const std::optional<std::string>& servers) {
  init_library();
  auto ch = std::make_unique<Channel>();
  ares_options options{};
  // Each try waits a second, the next ones longer; the caller's limit (3 s)
  // ends the lookup before c-ares gives up on its own.
  options.timeout = 1000;
  options.tries = 3;
  options.flags = ARES_FLAG_NOSEARCH;
  // c-ares reads only the options whose bits are in this mask, so a new option needs its bit here
  // as well.
  const int mask = ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_FLAGS;
  if (int rc = ares_init_options(&ch->channel, &options, mask); rc != ARES_SUCCESS) {
    ch->channel = nullptr;
    return core::fail(core::CoreError::invalid_data("DNS configuration", ares_strerror(rc)));
  }
  if (servers) {
    if (int rc = ares_set_servers_ports_csv(ch->channel, servers->c_str()); rc != ARES_SUCCESS)
      return core::fail(core::CoreError::invalid_input(std::string("DNS servers: ") + ares_strerror(rc)));
  }
  return std::shared_ptr<SrvResolver>(new SrvResolver(std::move(ch)));
}

SrvLookup SrvResolver::lookup(const std::string& name, core::async::Deadline limit) const {
  core::async::assert_blocking_allowed();
  Channel ch;
  if (int rc = ares_dup(&ch.channel, channel_->channel); rc != ARES_SUCCESS) {
    ch.channel = nullptr;
    return SrvLookup{.outcome = SrvLookup::Outcome::Failed, .error = ares_strerror(rc)};
  }
  QueryState st;
  ares_query(ch.channel, name.c_str(), kClassIn, kTypeSrv, on_answer, &st);
  // The answer can arrive during ares_query itself, and then the loop body never runs.
  while (!st.done) {
    const auto now = core::async::Clock::now();
    if (now >= limit) return SrvLookup{.outcome = SrvLookup::Outcome::TimedOut};
    ares_socket_t socks[ARES_GETSOCK_MAXNUM];
    const int bits = ares_getsock(ch.channel, socks, ARES_GETSOCK_MAXNUM);
    std::vector<pollfd> fds;
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      short events = 0;
      if (ARES_GETSOCK_READABLE(bits, i)) events |= POLLIN;
      if (ARES_GETSOCK_WRITABLE(bits, i)) events |= POLLOUT;
      if (events) fds.push_back(pollfd{.fd = socks[i], .events = events, .revents = 0});
    }
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(limit - now);
    timeval max{.tv_sec = static_cast<time_t>(left.count() / 1'000'000),
                .tv_usec = static_cast<suseconds_t>(left.count() % 1'000'000)};
    timeval tv{};
    timeval* next = ares_timeout(ch.channel, &max, &tv);
    // Rounded up so that a remainder below a millisecond doesn't become a zero wait: 1 second and
    // 200 microseconds give 1001.
    const int wait_ms = static_cast<int>(next->tv_sec * 1000 + (next->tv_usec + 999) / 1000);
    const int ready = ::poll(fds.data(), fds.size(), wait_ms);
    if (ready <= 0) {
      // With no socket ready, this call lets c-ares handle its timeouts, which is what sends the
      // next try or ends the query.
      ares_process_fd(ch.channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
      continue;
    }
    for (const pollfd& p : fds) {
      // An error or hang-up is passed on as readable, so that c-ares reads from the socket and
      // finds the failure.
      const bool readable = p.revents & (POLLIN | POLLERR | POLLHUP);
      const bool writable = p.revents & POLLOUT;
      if (readable || writable)
        ares_process_fd(ch.channel, readable ? p.fd : ARES_SOCKET_BAD, writable ? p.fd : ARES_SOCKET_BAD);
    }
  }
  return std::move(st.result);
}

std::shared_ptr<SrvResolver> build_srv_resolver() {
  auto resolver = SrvResolver::create();
  if (!resolver) {
    core::log::warn(kPingLogTarget, "no DNS configuration for SRV lookups, using hosts directly: {}",
                    resolver.error().to_string());
    return nullptr;
  }
  return std::move(*resolver);
}

std::string srv_query_name(std::string_view host) { return "_minecraft._tcp." + without_trailing_dots(host) + "."; }

std::vector<ConnectTarget> order_srv_targets(const ServerAddress& address, std::vector<SrvTarget> answers,
                                             std::mt19937_64& random) {
  std::erase_if(answers, [](const SrvTarget& t) { return t.target.empty() || t.target == "."; });
  if (answers.empty()) return {ConnectTarget{.host = address.host, .port = address.port, .from_srv = false}};
  // Weight 0 goes to the front of its priority because the draw below picks the first running sum
  // that reaches r: there a zero entry can win when r is 0, while behind a weighted entry it would
  // never be reached.
  std::stable_sort(answers.begin(), answers.end(), [](const SrvTarget& a, const SrvTarget& b) {
    if (a.priority != b.priority) return a.priority < b.priority;
    return a.weight == 0 && b.weight != 0;
  });
  std::vector<ConnectTarget> out;
  out.reserve(answers.size());
  while (!answers.empty()) {
    const std::uint16_t priority = answers.front().priority;
    const auto group_end = std::find_if(answers.begin(), answers.end(),
                                        [&](const SrvTarget& t) { return t.priority != priority; });
    std::uint64_t sum = 0;
    for (auto it = answers.begin(); it != group_end; ++it) sum += it->weight;
    // Both ends are included. Weights 0, 10 and 30 give r from 0 to 40: 0 picks the first, 1 to 10
    // the second and 11 to 40 the third.
    const std::uint64_t r = std::uniform_int_distribution<std::uint64_t>(0, sum)(random);
    auto chosen = answers.begin();
    std::uint64_t running = 0;
    for (auto it = answers.begin(); it != group_end; ++it) {
      running += it->weight;
      if (running >= r) {
        chosen = it;
        break;
      }
    }
    out.push_back(ConnectTarget{.host = chosen->target, .port = chosen->port, .from_srv = true});
    // Erasing keeps the rest sorted, so the front still has the lowest priority, and the next draw
    // covers what is left of the group with a new sum.
    answers.erase(chosen);
  }
  return out;
}

std::vector<ConnectTarget> order_srv_targets(const ServerAddress& address, std::vector<SrvTarget> answers) {
  // One generator per thread, seeded on first use, so that concurrent calls share no random state.
  thread_local std::mt19937_64 random{std::random_device{}()};
  return order_srv_targets(address, std::move(answers), random);
}

}  // namespace varu::online
