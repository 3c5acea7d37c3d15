/*
 * Copies what a handler may need out of a WebKit request on the main thread, then lets any thread
 * answer it. Copies of a SchemeRequest share one Data, whose `done` flag lets a single answer
 * through. The calls into WebKit that finish a request are posted to the main thread. When the
 * last copy goes, Data's destructor ends a request still unanswered and gives up the reference on
 * it.
 */
#include "desktop/uri_scheme.h"

#include <atomic>

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "base/ascii.h"
#include "base/check.h"
#include "base/percent.h"
#include "desktop/main_thread.h"

namespace varu::desktop {

// Apart from `done`, nothing here changes after construction, so threads can read it without a
// lock.
struct SchemeRequest::Data {
  WebKitURISchemeRequest* request = nullptr;
  std::string uri, path, method, body, page_uri;
  std::map<std::string, std::string> headers;  // names lowercased
  // Serves as an identity only: no reference is held, so the view may be gone while this value
  // remains.
  const void* view = nullptr;
  std::atomic<bool> done{false};

  // May run on any thread, whichever drops the last copy. The tasks capture the request pointer
  // and not `this`, because the Data no longer exists when they run.
  ~Data() {
    WebKitURISchemeRequest* req = request;
    if (!done.exchange(true)) {
      run_on_main([req] {
        GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(req, err);
        g_error_free(err);
        g_object_unref(req);
      });
    } else {
      // The answer's task uses the request without a reference of its own, so it has to run before
      // this one.
      run_on_main([req] { g_object_unref(req); });
    }
  }
};

namespace {

std::string lower(std::string_view s) { return base::lower_ascii(s); }

// `size` may be -1 for an unknown length. The caller keeps its own reference on `stream`.
void finish(WebKitURISchemeRequest* req, GInputStream* stream, gint64 size, int status, const std::string& mime,
            const std::vector<std::pair<std::string, std::string>>& headers) {
  WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(r, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(r, mime.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Appending keeps repeated names, so two Set-Cookie entries both go out.
  for (const auto& [k, v] : headers) soup_message_headers_append(h, k.c_str(), v.c_str());
  // The response takes ownership of `h`, so it isn't freed here.
  webkit_uri_scheme_response_set_http_headers(r, h);
  webkit_uri_scheme_request_finish_with_response(req, r);
  g_object_unref(r);
}

}  // namespace

SchemeRequest::SchemeRequest(WebKitURISchemeRequest* request) : data_(std::make_shared<Data>()) {
  VARU_DCHECK(on_main_thread());
  // This reference keeps the request alive after WebKit's callback returns, until Data's
  // destructor releases it.
  data_->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  if (const char* u = webkit_uri_scheme_request_get_uri(request)) data_->uri = u;
  const char* p = webkit_uri_scheme_request_get_path(request);
  // "/a%20b" becomes "/a b". A path that can't be decoded becomes empty, which differs from the
  // "/" given for a missing one.
  data_->path = base::percent_decode(p && *p ? p : "/").value_or("");
  const char* m = webkit_uri_scheme_request_get_http_method(request);
  data_->method = m ? m : "GET";
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, h);
    const char *name, *value;
    while (soup_message_headers_iter_next(&it, &name, &value)) data_->headers[lower(name)] = value;
  }
  if (GInputStream* in = webkit_uri_scheme_request_get_http_body(request)) {
    char buf[16384];
    gssize n;
    while ((n = g_input_stream_read(in, buf, sizeof buf, nullptr, nullptr)) > 0)
      data_->body.append(buf, static_cast<size_t>(n));
    // The getter hands over a reference to the stream, unlike the borrowed strings above.
    g_object_unref(in);
  }
  if (WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request)) {
    data_->view = view;
    // Copied now, as the view may have moved to another page by the time a handler asks.
    if (const char* pu = webkit_web_view_get_uri(view)) data_->page_uri = pu;
  }
}

// This and the accessors below return references into the shared Data, valid while some copy of
// the SchemeRequest lives.
const std::string& SchemeRequest::uri() const { return data_->uri; }
const std::string& SchemeRequest::path() const { return data_->path; }
const std::string& SchemeRequest::method() const { return data_->method; }
const std::string& SchemeRequest::body() const { return data_->body; }
const std::string& SchemeRequest::page_uri() const { return data_->page_uri; }
const void* SchemeRequest::web_view() const { return data_->view; }

std::string SchemeRequest::header(const std::string& name) const {
  auto it = data_->headers.find(lower(name));
  return it == data_->headers.end() ? std::string() : it->second;
}

bool SchemeRequest::respond(SchemeResponse response) const {
  // The exchange claims the request in one step, so of two threads answering at once one gets true
  // and the other's response is dropped.
  if (data_->done.exchange(true)) return false;
  run_on_main([req = data_->request, response = std::move(response)] {
    // The stream reads these bytes in place, possibly after this task has ended, so they live on
    // the heap and are deleted along with the stream.
    auto* copy = new std::string(response.body);
    GInputStream* s = g_memory_input_stream_new_from_data(copy->data(), static_cast<gssize>(copy->size()),
                                                          nullptr);
    g_object_set_data_full(G_OBJECT(s), "varu-body", copy, [](gpointer d) { delete static_cast<std::string*>(d); });
    finish(req, s, static_cast<gint64>(copy->size()), response.status, response.mime, response.headers);
    g_object_unref(s);
  });
  return true;
}

// True means the request was claimed, not that the file could be opened. Opening happens later on
// the main thread, and a failure there ends the request with the file error.
bool SchemeRequest::respond_file(const std::string& path, const std::string& mime,
                                 std::vector<std::pair<std::string, std::string>> headers) const {
  if (data_->done.exchange(true)) return false;
  run_on_main([req = data_->request, path, mime, headers = std::move(headers)] {
    GFile* f = g_file_new_for_path(path.c_str());
    GError* err = nullptr;
    GFileInputStream* in = g_file_read(f, nullptr, &err);
    // Stays -1, an unknown length, if the size can't be queried; the file is still served.
    gint64 size = -1;
    if (in) {
      if (GFileInfo* info = g_file_input_stream_query_info(in, G_FILE_ATTRIBUTE_STANDARD_SIZE, nullptr, nullptr)) {
        size = g_file_info_get_size(info);
        g_object_unref(info);
      }
      finish(req, G_INPUT_STREAM(in), size, 200, mime, headers);
      g_object_unref(in);
    } else {
      webkit_uri_scheme_request_finish_error(req, err);
      g_error_free(err);
    }
    g_object_unref(f);
  });
  return true;
}

// Goes through respond(), so it too returns false once the request has been answered.
bool SchemeRequest::fail(int status, const std::string& message) const {
  return respond({status, "text/plain", message, {}});
}

}  // namespace varu::desktop
