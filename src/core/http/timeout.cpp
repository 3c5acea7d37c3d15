#include "core/http/timeout.h"

#include <curl/curl.h>

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/command_error.h"

namespace varu::core {

std::optional<CoreError> timed_out_error(const HttpFailure& failure) {
  // The client's text starts with the library's own words for its code; a
  // connect that timed out is a server that couldn't be reached.
  const std::string_view timed_out = curl_easy_strerror(CURLE_OPERATION_TIMEDOUT);
  if (failure.kind != HttpFailureKind::Transport || failure.connect_failed || !failure.text.starts_with(timed_out))
    return std::nullopt;
  const std::string host = url_host_for_message(failure.url);
  return CoreError::area("network_timed_out", fmt::format("{} took too long to answer. Try again later.", host),
                         {{"host", host}}, failure.text);
}

}  // namespace varu::core
