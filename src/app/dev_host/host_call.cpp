#include "app/dev_host/host_call.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/http/status.h"
#include "core/http/status_class.h"
#include "core/json/document.h"
#include "core/json/record.h"
#include "core/json/writer.h"
#include "core/util/utf8.h"
#include "dev/process/server_files.h"

namespace varu::app {

namespace json = core::json;

namespace {

core::CoreError no_answer(const HostHandle& host, const core::HttpFailure& failure) {
  return core::CoreError::area(failure.connect_failed ? "dev_host_unreachable" : "dev_host_lost",
                               "The dev host doesn't answer.", {}, fmt::format("{}: {}", host.info.url, failure.text));
}

// The call was out when the host's process ended: whatever came or comes of
// it isn't an answer, and the handle is disproved.
core::CoreError host_stopped(const HostHandle& host, std::string_view transport) {
  host.gone->store(true);
  return core::CoreError::area(
      "dev_host_stopped", "The dev host stopped before it answered.", {},
      fmt::format("{}: the dev host's process {} ended during the call ({})", host.info.url, host.info.pid, transport));
}

// Whether the exchange broke because the host's process ended: the end was
// seen during the call, or comes at once after the broken exchange.
bool ended_during(const HostHandle& host, const core::HttpFailure& failure) {
  if (failure.kind == core::HttpFailureKind::Cancelled) return true;
  return failure.kind == core::HttpFailureKind::Transport && host.process->ends_within(host.info.pid, kHostEndWait);
}

core::CoreError answer_cut(std::string detail) {
  return core::CoreError::area("dev_host_lost", "The dev host's answer was cut.", {}, std::move(detail));
}

// The text of `key` in `object` when it is a string.
std::optional<std::string> text_member(const std::optional<json::Value>& object, std::string_view key) {
  if (!object || !object->is_object()) return std::nullopt;
  return json::string_member(*object, key);
}

// The error's params as the host sent them (texts and whole numbers; a key
// given twice keeps its last value), so the page words the error with them.
core::Params error_params(const std::optional<json::Value>& error) {
  core::Params params;
  const auto given = error && error->is_object() ? error->find("params") : std::nullopt;
  if (!given || !given->is_object()) return params;
  auto members = given->members();
  if (!members) return params;
  for (const json::Member m : *members) {
    const json::Value v = m.value();
    std::optional<core::ParamValue> value;
    if (v.is_string()) {
      if (auto text = v.string()) value = std::move(*text);
    } else if (auto number = v.integer<std::int64_t>(); v.is_number() && number) {
      value = *number;
    }
    if (!value) continue;
    std::erase_if(params, [&](const core::Param& p) { return p.name == m.key; });
    params.push_back(core::Param{std::string(m.key), std::move(*value)});
  }
  return params;
}

// The answer's `result` given to `take` (null when absent), or the failure.
template <class T, class Take>
core::Result<T> read_answer(std::string_view body, Take&& take) {
  auto doc = json::Document::parse(body);
  if (!doc) return core::fail(answer_cut(doc.error().text()));
  const json::Value root = doc->root();
  const std::optional<json::Value> ok = root.is_object() ? root.find("ok") : std::nullopt;
  if (ok && ok->is_bool() && *ok->boolean()) return take(root.find("result"));
  const std::optional<json::Value> error = root.is_object() ? root.find("error") : std::nullopt;
  return core::fail(core::CoreError::area(text_member(error, "code").value_or("dev_host_error"),
                                          text_member(error, "message").value_or("The dev host failed."),
                                          error_params(error), text_member(error, "detail")));
}

core::Result<nlohmann::ordered_json> result_value(const std::optional<json::Value>& result) {
  if (!result) return nlohmann::ordered_json(nullptr);
  auto value = result->to_json(json::Duplicates::LastWins);
  if (!value) return core::fail(answer_cut(value.error().text()));
  return std::move(*value);
}

// A text that is UTF-8 as the JSON library writes it: only `"`, `\` and the
// control characters escaped.
void append_string(std::string_view text, std::string& out) {
  const bool plain =
      std::none_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; });
  if (!plain) {
    out += nlohmann::ordered_json(text).dump();
    return;
  }
  out += '"';
  out += text;
  out += '"';
}

// `value` written compactly, byte for byte as the JSON library writes the
// generic value `to_json` makes of it; false, with `out` half written, when an
// object in it has a key given twice.
bool append_compact(const json::Value& value, std::string& out) {
  switch (value.kind()) {
    case json::Kind::Null: out += "null"; return true;
    case json::Kind::Bool: out += *value.boolean() ? "true" : "false"; return true;
    case json::Kind::Integer:
      if (auto i = value.integer<std::int64_t>())
        fmt::format_to(std::back_inserter(out), "{}", *i);
      else
        fmt::format_to(std::back_inserter(out), "{}", value.integer<std::uint64_t>().value_or(0));
      return true;
    // The library's own shortest form ("1.0", "1e+300").
    case json::Kind::Float: out += nlohmann::ordered_json(value.f64().value_or(0)).dump(); return true;
    case json::Kind::String: append_string(value.string().value_or(std::string()), out); return true;
    case json::Kind::Array: {
      out += '[';
      bool first = true;
      for (const json::Value& element : value.array().value_or(std::vector<json::Value>())) {
        if (!first) out += ',';
        first = false;
        if (!append_compact(element, out)) return false;
      }
      out += ']';
      return true;
    }
    case json::Kind::Object: {
      out += '{';
      bool first = true;
      // The keys met, to tell one given twice: the first few looked through
      // as they come, all of them sorted at the end when there are more.
      std::array<std::string_view, 16> few;
      std::vector<std::string_view> all;
      std::size_t count = 0;
      if (auto members = value.members()) {
        for (const json::Member m : *members) {
          if (count < few.size()) {
            if (std::find(few.begin(), few.begin() + count, m.key) != few.begin() + count) return false;
            few[count] = m.key;
          } else {
            if (all.empty()) all.assign(few.begin(), few.end());
            all.push_back(m.key);
          }
          ++count;
          if (!first) out += ',';
          first = false;
          append_string(m.key, out);
          out += ':';
          if (!append_compact(m.value(), out)) return false;
        }
      }
      std::sort(all.begin(), all.end());
      if (std::adjacent_find(all.begin(), all.end()) != all.end()) return false;
      out += '}';
      return true;
    }
  }
  return true;
}

// The result as compact text, written once from the parsed answer; a value
// with a key given twice (the later value wins, in the earlier's place) goes
// through the generic value.
core::Result<std::string> result_text(const std::optional<json::Value>& result) {
  if (!result) return std::string("null");
  std::string out;
  if (append_compact(*result, out)) return out;
  return json::write_compact(VARU_TRY(result_value(result)), "dev host answer");
}

// Sends one call and gives the answer's body, or the failure.
core::Result<std::string> exchange(const HostHandle& host, std::string_view method,
                                   const nlohmann::ordered_json& params) {
  core::HttpRequest request;
  request.method = "POST";
  request.url = host.info.url + "/api/call";
  request.headers = {{"Authorization", host_authorization(host.info)}, {"Content-Type", "application/json"}};
  // {"method":…,"params":…}, as the envelope object writes, without copying
  // the params into one; a method that isn't UTF-8 fails as the writer does.
  std::string& envelope = request.body;
  envelope = R"({"method":)";
  if (core::utf8_valid(method))
    append_string(method, envelope);
  else
    envelope += VARU_TRY(json::write_compact(nlohmann::ordered_json(method), "dev host call"));
  envelope += R"(,"params":)";
  envelope += VARU_TRY(json::write_compact(params, "dev host call"));
  envelope += '}';

  if (auto refused = check_before_sending(host)) return core::fail(std::move(*refused));
  // The call ends at once when the host's process does.
  const std::optional<core::async::CancelToken> ended = host.process->end_token(host.info.pid);
  std::optional<std::uint16_t> status;
  bool hosts = false;
  std::string body;
  auto sent = host.http.stream(
      request,
      [&](const core::HttpHead& head) {
        status = head.status;
        hosts = answered_by_host(head, host.info);
        return hosts && core::is_success_status(head.status);
      },
      [&](std::string_view chunk) {
        body.append(chunk);
        return true;
      },
      ended ? &*ended : nullptr);
  if (!sent && ended_during(host, sent.error())) return core::fail(host_stopped(host, sent.error().text));
  if (!status) {
    // No status line came: the failure is the transport's.
    if (!sent) return core::fail(no_answer(host, sent.error()));
    return core::fail(answer_cut("the answer had no status"));
  }
  if (!hosts) return core::fail(not_the_host(host));
  if (!core::is_success_status(*status)) {
    return core::fail(core::CoreError::area("dev_host_refused", "The dev host refused the call.", {},
                                            status_detail(*status)));
  }
  if (!sent) return core::fail(answer_cut(sent.error().text));
  return body;
}

}  // namespace

std::string host_authorization(const dev::HostInfo& info) { return "Bearer " + info.token; }

bool answered_by_host(const core::HttpHead& head, const dev::HostInfo& info) {
  const auto pid = head.header(dev::kHostPidHeader);
  return pid && *pid == std::to_string(info.pid);
}

HostProcess::~HostProcess() {
  watch_.with([](Watch& w) { stop_waiter(w); });
}

void HostProcess::stop_waiter(Watch& w) {
  if (w.wake) {
    const std::uint64_t one = 1;
    (void)!::write(w.wake.get(), &one, sizeof one);
  }
  if (w.waiter.joinable()) w.waiter.join();
}

void HostProcess::open_watch(Watch& w, std::uint32_t pid) {
  if (w.pid == pid) return;
  stop_waiter(w);
  w = Watch{.pid = pid};
  const long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0);
  if (fd >= 0) {
    w.fd.reset(static_cast<int>(fd));
  } else if (errno == ESRCH) {
    w.ended = true;
  }
}

std::optional<core::async::CancelToken> HostProcess::end_token(std::uint32_t pid) const {
  return watch_.with([pid](Watch& w) -> std::optional<core::async::CancelToken> {
    open_watch(w, pid);
    if (w.end) return w.end;
    if (w.ended) {
      core::async::CancelToken gone;
      gone.cancel();
      return gone;
    }
    if (!w.fd) return std::nullopt;
    base::UniqueFd process(::fcntl(w.fd.get(), F_DUPFD_CLOEXEC, 0));
    base::UniqueFd wake(::eventfd(0, EFD_CLOEXEC));
    base::UniqueFd woken(wake ? ::fcntl(wake.get(), F_DUPFD_CLOEXEC, 0) : -1);
    if (!process || !wake || !woken) return std::nullopt;
    core::async::CancelToken end;
    w.end = end;
    w.wake = std::move(wake);
    w.waiter = std::jthread([process = std::move(process), woken = std::move(woken), end] {
      std::array<pollfd, 2> fds{pollfd{process.get(), POLLIN, 0}, pollfd{woken.get(), POLLIN, 0}};
      int n = 0;
      do n = ::poll(fds.data(), fds.size(), -1);
      while (n < 0 && errno == EINTR);
      if (n > 0 && fds[0].revents != 0 && fds[1].revents == 0) end.cancel();
    });
    return end;
  });
}

bool HostProcess::ends_within(std::uint32_t pid, std::chrono::milliseconds wait) const {
  // A copy of the pidfd, so the wait holds no lock.
  base::UniqueFd process = watch_.with([pid](Watch& w) {
    open_watch(w, pid);
    return base::UniqueFd(w.fd ? ::fcntl(w.fd.get(), F_DUPFD_CLOEXEC, 0) : -1);
  });
  if (!process) return !running(pid);
  pollfd p{process.get(), POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + wait;
  int n = 0;
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    n = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (n >= 0 || errno != EINTR) break;
  }
  return n > 0 || !running(pid);
}

bool HostProcess::running(std::uint32_t pid) const {
  return watch_.with([pid](Watch& w) {
    open_watch(w, pid);
    if (w.ended) return false;
    if (!w.fd) return dev::pid_alive(pid);
    pollfd p{w.fd.get(), POLLIN, 0};
    int n = 0;
    do n = ::poll(&p, 1, 0);
    while (n < 0 && errno == EINTR);
    if (n < 0) return dev::pid_alive(pid);
    w.ended = n > 0;
    return !w.ended;
  });
}

std::optional<core::CoreError> check_before_sending(const HostHandle& host) {
  if (host.disproved())
    return core::CoreError::area("dev_host_unreachable", "The dev host doesn't answer.", {},
                                 fmt::format("{}: an answer there wasn't the dev host's", host.info.url));
  if (host.process->running(host.info.pid)) return std::nullopt;
  host.gone->store(true);
  return core::CoreError::area("dev_host_unreachable", "The dev host doesn't answer.", {},
                               fmt::format("{}: the dev host's process {} has ended", host.info.url, host.info.pid));
}

core::CoreError not_the_host(const HostHandle& host) {
  host.gone->store(true);
  return core::CoreError::area(
      "dev_host_unreachable", "The dev host doesn't answer.", {},
      fmt::format("{}: the answer isn't the dev host's (pid {})", host.info.url, host.info.pid));
}

std::string status_detail(std::uint16_t status) {
  return fmt::format("{} {}", status, core::http_reason_phrase(status).value_or("<unknown status code>"));
}

core::Result<nlohmann::ordered_json> call_host(const HostHandle& host, std::string_view method,
                                               const nlohmann::ordered_json& params) {
  const std::string body = VARU_TRY(exchange(host, method, params));
  return read_answer<nlohmann::ordered_json>(body, result_value);
}

core::Result<std::string> call_host_text(const HostHandle& host, std::string_view method,
                                         const nlohmann::ordered_json& params) {
  const std::string body = VARU_TRY(exchange(host, method, params));
  return read_answer<std::string>(body, result_text);
}

}  // namespace varu::app
