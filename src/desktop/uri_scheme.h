// Requests to custom URI schemes, answered later and from any thread. The
// answer is delivered on the main thread; the first one wins. A request
// dropped without an answer ends as "not found".
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace varu::desktop {

struct SchemeResponse {
  int status = 200;
  std::string mime = "application/octet-stream";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

class SchemeRequest {
 public:
  // Takes a reference on `request`; main thread only.
  explicit SchemeRequest(WebKitURISchemeRequest* request);

  const std::string& uri() const;
  // The path, percent-decoded ("/" for none).
  const std::string& path() const;
  const std::string& method() const;
  // A request header (case-insensitive name), empty when absent.
  std::string header(const std::string& name) const;
  // The request body (read at construction; empty for GET).
  const std::string& body() const;
  // Label-free identity of the web view the request came from.
  const void* web_view() const;
  // The URI of the page in that web view at the time of the request.
  const std::string& page_uri() const;

  bool respond(SchemeResponse response) const;
  // Serves a file from disk as a stream (read as the page consumes it).
  bool respond_file(const std::string& path, const std::string& mime,
                    std::vector<std::pair<std::string, std::string>> headers = {}) const;
  bool fail(int status, const std::string& message) const;

 private:
  struct Data;
  std::shared_ptr<Data> data_;
};

using SchemeHandler = std::function<void(SchemeRequest)>;

}  // namespace varu::desktop
