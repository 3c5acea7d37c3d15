// Downloading a signed document and the refresh step built on it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/http/client.h"
#include "core/security/document_error.h"
#include "core/security/document_store.h"

namespace varu::core::security {

inline constexpr std::chrono::seconds kFetchTimeLimit{20};

// GETs the document ("Cache-Control: no-cache") within the time limit. An
// announced length over `limit` is refused before the body is read.
std::expected<std::string, DocumentError> fetch_signed_document(const std::string& url, std::uint64_t limit,
                                                                const HttpClient& client,
                                                                std::chrono::milliseconds time_limit = kFetchTimeLimit);

// Fetches the source's document and takes it when it is newer and valid.
template <class Doc>
RefreshOutcome refresh_signed_document(DocumentSource<Doc>& source, const HttpClient& client,
                                       std::chrono::milliseconds time_limit = kFetchTimeLimit) {
  return source.take_download(fetch_signed_document(source.url(), source.size_limit(), client, time_limit));
}

}  // namespace varu::core::security
