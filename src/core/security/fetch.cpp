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
  std::string final_url = url;
  auto head = client.stream(
      request,
      [&](const HttpHead& h) {
        status = h.status;
        final_url = h.url;
        // An error answer's body is of no use: stop before it.
        if (h.status < 200 || h.status > 299) return false;
        if (h.exact_length && *h.exact_length > limit) {
          refused = TooLarge{*h.exact_length, limit};
          return false;
        }
        return true;
      },
      [&](std::string_view chunk) {
        // Past the limit the bytes are only counted, to report the real size.
        received += chunk.size();
        if (received <= limit) body.append(chunk);
        return true;
      },
      &deadline);
  timer.cancel();
  if (refused) return std::unexpected(*refused);
  if (status != 0 && (status < 200 || status > 299))
    return std::unexpected(NotFetched{CoreError::network(final_url, status).to_string()});
  if (!head) {
    if (head.error().kind == HttpFailureKind::Cancelled)
      return std::unexpected(NotFetched{fmt::format("request to {} failed: no whole answer in time", url)});
    return std::unexpected(NotFetched{head.error().to_error().to_string()});
  }
  if (received > limit) return std::unexpected(TooLarge{received, limit});
  return body;
}

}  // namespace varu::core::security
