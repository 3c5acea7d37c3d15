#include "core/security/fetch.h"

#include <fmt/format.h>

#include "core/async/runtime.h"

namespace varu::core::security {

std::expected<std::string, DocumentError> fetch_signed_document(const std::string& url, std::uint64_t limit,
                                                                const HttpClient& client,
                                                                std::chrono::milliseconds time_limit) {
  HttpRequest request;
  request.url = url;
  request.headers.push_back({"Cache-Control", "no-cache"});

  // The whole exchange is bounded: a timer cancels the transfer.
  async::CancelToken deadline;
  auto timer = async::Runtime::current_or_global().after(time_limit, [deadline] { deadline.cancel(); });

  std::optional<DocumentError> refused;
  std::string body;
  std::uint64_t received = 0;
  std::uint16_t status = 0;
  auto head = client.stream(
      request,
      [&](const HttpHead& h) {
        status = h.status;
        if (h.status < 200 || h.status > 299) return true;
        if (h.exact_length && *h.exact_length > limit) {
          refused = TooLarge{*h.exact_length, limit};
          return false;
        }
        return true;
      },
      [&](std::string_view chunk) {
        if (status < 200 || status > 299) return true;
        // Past the limit the bytes are only counted, to report the real size.
        received += chunk.size();
        if (received <= limit) body.append(chunk);
        return true;
      },
      &deadline);
  timer.cancel();
  if (refused) return std::unexpected(*refused);
  if (head && received > limit) return std::unexpected(TooLarge{received, limit});
  if (!head) {
    if (head.error().kind == HttpFailureKind::Cancelled)
      return std::unexpected(NotFetched{fmt::format("request to {} failed: no answer within {} s", url,
                                                    std::chrono::duration_cast<std::chrono::seconds>(time_limit).count())});
    return std::unexpected(NotFetched{head.error().to_error().to_string()});
  }
  if (head->status < 200 || head->status > 299)
    return std::unexpected(NotFetched{CoreError::network(head->url, head->status).to_string()});
  return body;
}

}  // namespace varu::core::security
