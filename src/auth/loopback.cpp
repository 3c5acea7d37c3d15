/*
 * Runs a small HTTP server on the loopback addresses that catches the browser's redirect at the
 * end of a sign-in and turns it into a code or an error. The listeners are opened first, and the
 * waiting loop then takes ownership of them, polling them together with a wake pipe, the deadline
 * and cancellation. Accepted connections go to blocking tasks that read a request head, parse it,
 * answer with a page and push an outcome, if there is one, into a shared queue. That queue, the
 * list of connections being read and the expected state are held by shared pointers, because tasks
 * can outlive the wait. At the end the queue must be closed before the pipe, so that a late task
 * drops its outcome instead of writing to a closed descriptor.
 */
#include "auth/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <list>
#include <random>

#include <fmt/format.h>

#include "base/check.h"
#include "base/percent.h"
#include "base/thread_annotations.h"
#include "base/unique_fd.h"
#include "core/async/runtime.h"
#include "core/log.h"
#include "core/util/utf8.h"

namespace varu::auth::loopback {

namespace {

constexpr std::string_view kTarget = "varu_auth::loopback";
constexpr std::size_t kHeadLimit = 16384;
constexpr std::size_t kPiece = 2048;
// Covers the whole head, not a single read, so a client that sends one byte at a time gains no
// extra time.
constexpr auto kHeadTime = std::chrono::seconds(10);
constexpr std::size_t kMaxReading = 8;

core::CoreError loopback_error(int err) {
  return core::CoreError::area("auth_loopback_failed", "The sign-in page couldn't be prepared on this computer.", {},
                               std::string(std::strerror(err)));
}

// The queue the connection tasks hand their outcomes to. A wake pipe tells
// the waiting sign-in that something arrived.
struct Queue {
  explicit Queue(int wake) : wake_write(wake) {}

  base::Mutex mutex;
  // Signalled by pop and close; a push that finds four outcomes queued sleeps on it.
  std::condition_variable_any room;
  std::deque<RedirectOutcome> items VARU_GUARDED_BY(mutex);
  bool closed VARU_GUARDED_BY(mutex) = false;
  // Borrowed number of the pipe's write end, which wait_for_redirect owns. It becomes -1 under the
  // mutex when that end is closed.
  int wake_write VARU_GUARDED_BY(mutex) = -1;

  // Blocks the connection task while four outcomes wait. The closed flag is tested again after the
  // wait, because close also wakes sleepers and empties the list, which would otherwise look like
  // free room.
  void push(RedirectOutcome o) {
    base::MutexLock lock(mutex);
    while (!closed && items.size() >= 4) room.wait(mutex);
    if (closed) return;  // the sign-in stopped listening: dropped (a code wipes itself)
    VARU_DCHECK(wake_write >= 0);  // the queue closes before its wake pipe goes
    items.push_back(std::move(o));
    const char b = 1;
    // The result can be ignored: the pipe is non-blocking, and if it is too full to take the byte
    // it is already readable, so the waiting loop wakes anyway. Writing under the mutex keeps the
    // descriptor from being closed in between.
    [[maybe_unused]] auto n = ::write(wake_write, &b, 1);
  }
  // Returns nothing on an empty queue, which is normal, since cancellation writes to the same pipe
  // without queueing an outcome.
  std::optional<RedirectOutcome> pop() {
    base::MutexLock lock(mutex);
    if (items.empty()) return std::nullopt;
    auto o = std::move(items.front());
    items.pop_front();
    room.notify_all();
    return o;
  }
  // Discards what is queued and releases blocked pushers, which then see the flag and return.
  // There is no way to reopen the queue.
  void close() {
    base::MutexLock lock(mutex);
    closed = true;
    items.clear();
    room.notify_all();
  }
};

// The connections whose request head is still being read, oldest first.
// Past the cap the oldest is shut down, so another local process can't tie
// up a thread per idle connection; the browser makes a few at most. An
// entry leaves before its socket is closed, and shutting one down happens
// under the same lock, so a socket number is never used after its close.
struct Reading {
  base::Mutex mutex;
  // Pairs of id and borrowed descriptor. Entries are removed by id because the system can give a
  // closed socket's number to a later connection.
  std::list<std::pair<std::uint64_t, int>> fds VARU_GUARDED_BY(mutex);
  std::uint64_t next VARU_GUARDED_BY(mutex) = 0;

  std::uint64_t add(int fd) {
    base::MutexLock lock(mutex);
    // With eight entries present, a ninth connection shuts down the front one. Its task then sees
    // end of stream and closes the socket itself; its later remove finds no entry and does
    // nothing.
    while (fds.size() >= kMaxReading) {
      ::shutdown(fds.front().second, SHUT_RDWR);
      fds.pop_front();
    }
    fds.emplace_back(++next, fd);
    return next;
  }
  void remove(std::uint64_t id) {
    base::MutexLock lock(mutex);
    fds.remove_if([id](const auto& entry) { return entry.first == id; });
  }
};

// WHATWG form decoding of one name or value.
std::string form_decode(std::string_view s) {
  // The intermediate bytes may hold the sign-in code, so they are wiped once the valid UTF-8 copy
  // exists.
  std::string bytes = base::form_decode_lenient(s);
  std::string out = core::utf8_lossy(bytes);
  wipe(bytes);
  return out;
}

// The XOR of every byte pair is gathered before deciding, so the time taken doesn't show where the
// first difference lies. For "abc" and "abd" the last pair gives 0x63 ^ 0x64 = 0x07, so the result
// is false. A length mismatch returns at once.
bool same_state(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // May send part of the data, hence the loop. MSG_NOSIGNAL turns a browser that has gone away
    // into an error return instead of a SIGPIPE that could end the process; the rest of the page
    // is then dropped.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Owns the socket for the length of the task. A head that is late, cut off, too long or not valid
// UTF-8 gets no answer: the connection just closes and the sign-in keeps waiting.
void serve_connection(base::UniqueFd conn, std::shared_ptr<const std::string> state, std::shared_ptr<Queue> queue,
                      const std::shared_ptr<Reading>& reading, std::uint64_t id) {
  const int fd = conn.get();
  const auto deadline = std::chrono::steady_clock::now() + kHeadTime;
  SecretText received;
  bool complete = false;
  char piece[kPiece];
  for (;;) {
    // Recomputed on each pass, so interrupted calls and partial reads use up the same ten seconds.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t n = ::recv(fd, piece, sizeof piece, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Checked before appending, so the buffer stays within the limit: 16000 bytes held plus 500
    // new ones would make 16500, and reading stops without a complete head.
    if (received.size() + static_cast<std::size_t>(n) > kHeadLimit) break;
    received.append(std::string_view(piece, static_cast<std::size_t>(n)));
    // Searches everything received so far, because the blank line can be split between two reads.
    if (received.view().find("\r\n\r\n") != std::string_view::npos) {
      complete = true;
      break;
    }
  }
  // The stack buffer may still hold the code from the request line.
  std::memset(piece, 0, sizeof piece);
  // Must come before the socket closes on return, and also frees the slot before the answer is
  // written, so a slow browser doesn't count against the reading cap.
  reading->remove(id);
  if (complete && core::utf8_valid(received.view())) {
    Parsed parsed = parse_redirect(received.view(), *state);
    const std::string body = parsed.page ? page_html(*parsed.page) : std::string();
    // The answer goes out before the push, which can block on a full queue and may end the wait.
    write_all(fd, response(parsed.status, body));
    ::shutdown(fd, SHUT_WR);
    if (parsed.outcome) queue->push(std::move(*parsed.outcome));
  }
}

}  // namespace

// Reads just the request line; the headers are ignored. An outcome is set when the state matches
// and there is an error or a non-empty code. Other requests get a status and leave the sign-in
// waiting. For "GET /?code=abc&state=xyz HTTP/1.1" with "xyz" expected, the query is
// "code=abc&state=xyz" and the result is 200 with Granted.
Parsed parse_redirect(std::string_view head, std::string_view expected_state) {
  std::string_view line = head.substr(0, head.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const auto sp = line.find(' ');
  const std::string_view method = line.substr(0, sp);
  std::string_view target;
  if (sp != std::string_view::npos) {
    target = line.substr(sp + 1);
    target = target.substr(0, target.find(' '));
  }
  if (method != "GET") return Parsed{405, std::nullopt, std::nullopt};
  const auto q = target.find('?');
  const std::string_view path = target.substr(0, q);
  const std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
  // Browsers ask for this icon on their own, so it is answered without a page. Other paths are not
  // told apart.
  if (path == "/favicon.ico") return Parsed{404, std::nullopt, std::nullopt};

  std::optional<SecretText> code;
  std::optional<std::string> state, error, description;
  std::size_t pos = 0;
  // The <= lets an empty last piece pass through harmlessly; after the last pair pos becomes size
  // + 1 and the loop ends. When a name is repeated, the last value wins.
  while (pos <= query.size()) {
    auto amp = query.find('&', pos);
    if (amp == std::string_view::npos) amp = query.size();
    const auto pair = query.substr(pos, amp - pos);
    pos = amp + 1;
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    const std::string name = form_decode(pair.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
    if (name == "code")
      code = SecretText::take(value);
    else if (name == "state")
      state = std::move(value);
    else if (name == "error")
      error = std::move(value);
    else if (name == "error_description")
      description = std::move(value);
    // Runs for unknown names too, since a value may be secret whatever its name is.
    wipe(value);
  }
  if (!code && !error) return Parsed{400, Page::Expired, std::nullopt};
  // Comes before the error is looked at, so a request without the right state can neither cancel
  // nor fail the sign-in.
  if (!state || !same_state(*state, expected_state)) return Parsed{400, Page::Expired, std::nullopt};
  // An error takes precedence over a code sent in the same request.
  if (error && *error == "access_denied") return Parsed{200, Page::Cancelled, RedirectOutcome(Declined{})};
  if (error) return Parsed{200, Page::Incomplete, RedirectOutcome(Failed{redirect_error(*error, description)})};
  // With no error left, the earlier check guarantees that a code was given; it can still be empty,
  // as in "code=".
  if (!code || code->empty()) return Parsed{400, Page::Expired, std::nullopt};
  return Parsed{200, Page::Finishing, RedirectOutcome(Granted{std::move(*code)})};
}

// Maps the OAuth error name to one of three fixed messages. The text taken from the request goes
// to the log and the error's detail, not into the message shown to the user.
core::CoreError redirect_error(std::string_view error, const std::optional<std::string>& description) {
  std::string code = "auth_login_failed";
  std::string message = "Microsoft sign-in didn't complete. Try again.";
  if (error == "server_error" || error == "temporarily_unavailable") {
    code = "auth_microsoft_unavailable";
    message = "Microsoft's sign-in service isn't responding. Try again in a few minutes.";
  } else if (error == "invalid_scope" || error == "invalid_client" || error == "unauthorized_client" ||
             error == "unsupported_response_type") {
    code = "auth_app_misconfigured";
    message = "Microsoft sign-in isn't set up correctly in this build of Varu Launcher.";
  }
  std::string shortened;
  if (description) {
    std::size_t count = 0, pos = 0;
    // Counts characters, not bytes, so the cut can't split one: 400 two-byte letters are cut after
    // 300 steps, at byte 600.
    while (pos < description->size() && count < 300) {
      pos += core::utf8_decode_at(*description, pos).length;
      ++count;
    }
    shortened = description->substr(0, pos);
  }
  core::log::warn(kTarget, "Microsoft redirected with error {}: {}", error, shortened);
  const std::string detail = shortened.empty() ? std::string(error) : fmt::format("{}: {}", error, shortened);
  return core::CoreError::area(code, message, {}, detail);
}

std::string page_html(Page page) {
  struct Content {
    const char* title;
    const char* text;
    const char* icon;
    const char* tone;
  };
  // Indexed by the numeric value of Page, so the rows must keep the order of that enum: Finishing,
  // Cancelled, Incomplete, Expired.
  static constexpr Content kPages[] = {
      {"Finishing the sign-in",
       "Varu Launcher is finishing the sign-in and shows there whether it worked. You can close this tab and return "
       "to it.",
       "M5 12h13M13 7l5 5-5 5", "muted"},
      {"Sign-in cancelled", "You can close this tab. Varu Launcher didn't add the account.", "M7 7l10 10M17 7L7 17",
       "muted"},
      {"Sign-in didn't complete", "Go back to Varu Launcher to see what happened and try again.",
       "M12 6.5v7M12 17.5v.01", "bad"},
      {"This sign-in page has expired", "Start again from Varu Launcher. You can close this tab.",
       "M12 6.5v7M12 17.5v.01", "muted"},
  };
  const Content& c = kPages[static_cast<int>(page)];
  // Doubled braces are fmt's escape for the literal braces of the CSS. The numbered fields are 0
  // title, 1 text, 2 icon path and 3 tone class. They are inserted without HTML escaping, so the
  // table's strings must already be valid markup.
  return fmt::format(
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\"><title>{0} · Varu Launcher</title><style>"
      ":root{{color-scheme:dark}}"
      "html,body{{height:100%;margin:0}}"
      "body{{display:grid;place-items:center;background:#08090c;color:#f1f3f7;"
      "font:15px/22px Inter,ui-sans-serif,system-ui,-apple-system,\"Segoe UI\",Roboto,sans-serif;"
      "-webkit-font-smoothing:antialiased}}"
      "main{{box-sizing:border-box;width:min(400px,100% - 32px);padding:32px;border:1px solid rgb(255 255 255 / .09);"
      "border-radius:16px;background:#0c0d12;text-align:center}}"
      ".icon{{width:48px;height:48px;margin:0 auto 20px;border-radius:14px;display:grid;place-items:center}}"
      ".icon svg{{width:24px;height:24px;fill:none;stroke:currentColor;stroke-width:2.2;stroke-linecap:round;"
      "stroke-linejoin:round}}"
      ".ok{{background:rgb(63 207 131 / .14);color:#3fcf83}}"
      ".bad{{background:rgb(242 88 91 / .14);color:#f2585b}}"
      ".muted{{background:#181b24;color:#aab0be}}"
      "h1{{margin:0 0 8px;font-size:22px;line-height:28px;font-weight:600;letter-spacing:-.01em}}"
      "p{{margin:0;color:#aab0be}}"
      ".brand{{margin-top:24px;font-size:12px;line-height:16px;color:#7c8395;letter-spacing:.08em;"
      "text-transform:uppercase}}"
      "</style></head><body><main><div class=\"icon {3}\"><svg viewBox=\"0 0 24 24\" aria-hidden=\"true\">"
      "<path d=\"{2}\"/></svg></div><h1>{0}</h1><p>{1}</p><div class=\"brand\">Varu Launcher</div></main></body></html>",
      c.title, c.text, c.icon, c.tone);
}

// Any status besides 200, 400 and 404 is labelled Method Not Allowed, so a new status needs its
// own reason here. Content-Length counts bytes, and an empty body gives 0. The content policy
// allows inline styles and nothing else, so a script or image added to the page would not load.
std::string response(int status, const std::string& body) {
  const char* reason = status == 200 ? "OK" : status == 400 ? "Bad Request" : status == 404 ? "Not Found" : "Method Not Allowed";
  return fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nCache-Control: no-store\r\n"
      "Referrer-Policy: no-referrer\r\nX-Content-Type-Options: nosniff\r\n"
      "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'\r\nConnection: close\r\n\r\n{}",
      status, reason, body.size(), body);
}

// IPv4 is required and its failures are returned; IPv6 is an extra whose failures are ignored.
core::Result<Listeners> listen() {
  Listeners l;
  // Non-blocking listeners: every wake-up accepts all that is queued.
  l.v4.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!l.v4) return core::fail(loopback_error(errno));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, which getsockname then reads back in network byte
  // order.
  a.sin_port = 0;
  if (::bind(l.v4.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(l.v4.get(), 16) != 0)
    return core::fail(loopback_error(errno));
  socklen_t len = sizeof a;
  if (::getsockname(l.v4.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0) return core::fail(loopback_error(errno));
  l.port = ntohs(a.sin_port);
  base::UniqueFd v6(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  // Browsers may resolve localhost to ::1 first, so the same port is tried there. If it is taken
  // or IPv6 is absent, v6 stays empty and the socket closes with this scope.
  if (v6) {
    const int one = 1;
    ::setsockopt(v6.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in6 b{};
    b.sin6_family = AF_INET6;
    b.sin6_addr = in6addr_loopback;
    b.sin6_port = htons(l.port);
    if (::bind(v6.get(), reinterpret_cast<sockaddr*>(&b), sizeof b) == 0 && ::listen(v6.get(), 16) == 0)
      l.v6 = std::move(v6);
  }
  return l;
}

core::Result<SecretText> wait_for_redirect(Listeners listeners, std::string state, std::chrono::milliseconds limit,
                                           const core::async::CancelToken& cancel) {
  auto wake_pipe = base::make_pipe(O_CLOEXEC | O_NONBLOCK);
  if (!wake_pipe) return core::fail(loopback_error(wake_pipe.error()));
  // Plain copies of the descriptor numbers; wake_pipe keeps ownership, so they are valid until it
  // is reset below.
  const int wake[2] = {wake_pipe->read.get(), wake_pipe->write.get()};
  auto queue = std::make_shared<Queue>(wake[1]);
  auto reading = std::make_shared<Reading>();
  const auto shared_state = std::make_shared<const std::string>(std::move(state));
  // Writes to the pipe directly, without the queue's mutex. The loop takes the cancellation from
  // the token, not from this byte's value.
  auto on_cancel = cancel.on_cancel([fd = wake[1]] {
    const char b = 2;
    [[maybe_unused]] auto n = ::write(fd, &b, 1);
  });
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::mt19937 rng{std::random_device{}()};
  // A starting value that each path ending the loop replaces.
  core::Result<SecretText> result = core::fail(core::CoreError::cancelled());
  for (;;) {
    // The five sources, looked at from a random start so none is preferred.
    pollfd fds[3] = {{wake[0], POLLIN, 0}, {listeners.v4.get(), POLLIN, 0}, {listeners.v6.get(), POLLIN, 0}};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    int ready = 0;
    // Once time is up or cancellation is seen, poll is skipped and ready stays 0; the checks below
    // still run and end the wait.
    if (left.count() > 0 && !cancel.is_cancelled()) {
      ready = ::poll(fds, listeners.v6 ? 3 : 2, static_cast<int>(std::min<long long>(left.count(), INT32_MAX)));
      if (ready < 0 && errno == EINTR) continue;
    }
    bool done = false;
    // A start of 3 gives the order 3, 4, 0, 1, 2. If an outcome and a cancellation are both
    // present, whichever comes first in that order decides the result.
    const int start = static_cast<int>(rng() % 5);
    for (int k = 0; k < 5 && !done; ++k) {
      switch ((start + k) % 5) {
        case 0:
          if (cancel.is_cancelled()) {
            result = core::fail(core::CoreError::cancelled());
            done = true;
          }
          break;
        case 1:
          if (std::chrono::steady_clock::now() >= deadline) {
            result = core::fail(core::CoreError::area(
                "auth_timeout", "Sign-in took too long. Start again when you're ready.", {},
                fmt::format("no redirect within {} s", std::chrono::duration_cast<std::chrono::seconds>(limit).count())));
            done = true;
          }
          break;
        case 2: {
          char drain[16];
          // Drained before the pop: an outcome pushed afterwards leaves a fresh byte, so the next
          // poll wakes for it. The non-blocking read ends the loop when the pipe is empty.
          while (::read(wake[0], drain, sizeof drain) > 0) {
          }
          if (auto o = queue->pop()) {
            if (auto* g = std::get_if<Granted>(&*o))
              result = std::move(g->code);
            else if (std::holds_alternative<Declined>(*o))
              result = core::fail(core::CoreError::cancelled());
            else
              result = core::fail(std::get<Failed>(*o).error);
            done = true;
          }
          break;
        }
        case 3:
        case 4: {
          const int fd = (start + k) % 5 == 3 ? listeners.v4.get() : listeners.v6.get();
          const int index = (start + k) % 5 == 3 ? 1 : 2;
          // Without IPv6 the descriptor is -1 and its entry isn't polled, so this skips it.
          if (fd < 0 || ready <= 0 || !(fds[index].revents & POLLIN)) break;
          // Everything queued; a failed accept is dropped.
          for (int conn; (conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
            // Registered before the task is started, so connections whose task hasn't run yet
            // count toward the cap as well.
            const std::uint64_t id = reading->add(conn);
            // The lambda owns the socket and shares the rest, so it stays valid after this
            // function returns. It is mutable so that the socket can be moved out.
            core::async::spawn_blocking([conn = base::UniqueFd(conn), shared_state, queue, reading, id]() mutable {
              serve_connection(std::move(conn), shared_state, queue, reading, id);
            }).detach();  // ends with its connection's read deadline
          }
          break;
        }
      }
    }
    if (done) break;
  }
  // Must happen before the pipe closes, because the callback holds the raw descriptor number,
  // which the system could reuse for something else.
  on_cancel.reset();
  // Comes before the read end closes, since writing to a pipe without a reader raises SIGPIPE. It
  // also frees tasks blocked on a full queue.
  queue->close();
  listeners = Listeners();
  wake_pipe->read.reset();
  // The write end stays open while connection tasks may still push; the
  // queue is closed, so they no longer write to it.
  {
    base::MutexLock lock(queue->mutex);
    wake_pipe->write.reset();
    queue->wake_write = -1;
  }
  return result;
}

}  // namespace varu::auth::loopback
