// Deep links: URLs of the configured schemes ("varu://…") that start the
// application or reach it later. The links of the start's own command line
// are kept (`current`, the front end's "plugin:deep-link|get_current");
// a link that arrives later is sent as the event "deep-link://new-url" with
// a JSON array of URLs, to the back end's listeners and to the page.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/error.h"
#include "desktop/plugin.h"

namespace varu::desktop {

inline constexpr const char* kDeepLinkEvent = "deep-link://new-url";

class DeepLinkPlugin : public Plugin {
 public:
  explicit DeepLinkPlugin(std::vector<std::string> schemes) : schemes_(std::move(schemes)) {}

  std::string_view name() const override { return "deep-link"; }
  void on_start(App& app, const std::vector<std::string>& args) override;
  bool handle(App& app, Window*, std::string_view command, const Invocation& call) override;

  // True when `url` is a link of one of the schemes ("varu:…").
  bool handles(const std::string& url) const;
  // The links the process was started with (or the last delivered ones).
  std::vector<std::string> current() const;
  // Records and announces links that arrived after the start.
  void deliver(std::vector<std::string> urls);

  // Makes the desktop open links of the schemes with this executable: a
  // desktop entry "<identifier>-handler.desktop" in the user's applications
  // folder (MimeType x-scheme-handler/<scheme>), made the default handler of
  // each scheme in the user's mimeapps.list.
  // Blocking; doesn't touch GTK, so it may run on a worker thread.
  Result<void> register_schemes(const std::string& identifier, const std::string& product_name,
                                const std::filesystem::path& executable) const;

 private:
  std::vector<std::string> schemes_;
  App* app_ = nullptr;
  mutable std::mutex mutex_;
  std::vector<std::string> current_;
};

// The desktop entry text that opens `schemes` links with `executable`.
std::string scheme_handler_entry(const std::string& product_name, const std::filesystem::path& executable,
                                 const std::vector<std::string>& schemes);
// Quotes one argument of a desktop entry's Exec key.
std::string desktop_exec_quote(const std::string& arg);

}  // namespace varu::desktop
