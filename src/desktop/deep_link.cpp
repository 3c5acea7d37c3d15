/*
 * Filters URLs by scheme, keeps the latest set of links under a mutex and registers a program with
 * the desktop as the schemes' handler. on_start stores the App pointer and the command line's
 * links; deliver replaces that set and emits an event, while handle answers the page from the same
 * set. Registration is independent of the stored links: it writes a desktop entry and then claims
 * each scheme through GIO.
 */
#include "desktop/deep_link.h"

#include <gio/gdesktopappinfo.h>
#include <glib.h>
#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "desktop/app.h"
#include "desktop/atomic_file.h"

namespace varu::desktop {

bool DeepLinkPlugin::handles(const std::string& url) const {
  for (const auto& s : schemes_) {
    // Something must follow the colon: for the scheme "varu", the URL "varu:" has 5 characters,
    // which is not more than 4 + 1, so it is skipped. The size test also keeps the index into
    // `url` in range.
    if (url.size() <= s.size() + 1 || url[s.size()] != ':') continue;
    if (base::equal_ignoring_ascii_case(std::string_view(url).substr(0, s.size()), s)) return true;
  }
  return false;
}

void DeepLinkPlugin::on_start(App& app, const std::vector<std::string>& args) {
  app_ = &app;
  std::lock_guard lock(mutex_);
  // Argument 0 is by convention the program itself, so the links start at 1.
  for (size_t i = 1; i < args.size(); ++i)
    if (handles(args[i])) current_.push_back(args[i]);
}

std::vector<std::string> DeepLinkPlugin::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

void DeepLinkPlugin::deliver(std::vector<std::string> urls) {
  {
    std::lock_guard lock(mutex_);
    current_ = urls;
  }
  // Emitted after the lock is released, because a listener that calls current() would otherwise
  // block on the same non-recursive mutex. Before on_start there is no App, and the links are only
  // recorded.
  if (app_) app_->emit(kDeepLinkEvent, nlohmann::json(urls));
}

bool DeepLinkPlugin::handle(App&, Window*, std::string_view command, const Invocation& call) {
  if (command != "get_current") return false;
  auto urls = current();
  // With no links the answer is null, not an empty array.
  call.resolve(urls.empty() ? nlohmann::json(nullptr) : nlohmann::json(urls));
  return true;
}

std::string desktop_exec_quote(const std::string& arg) {
  static const std::string reserved = " \t\n\"'\\><~|&;$*?#()`";
  bool plain = !arg.empty() && arg.find_first_of(reserved) == std::string::npos;
  std::string out;
  if (plain) {
    out = arg;
  } else {
    out = "\"";
    for (char c : arg) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  // The desktop entry's string escapes come on top of the Exec quoting; a
  // literal '%' is written "%%".
  std::string escaped;
  // This pass must come second, since it also doubles the backslashes added above: a$b leaves the
  // quoting as "a\$b" and this loop as "a\\$b".
  for (char c : out) {
    if (c == '\\')
      escaped += "\\\\";
    else if (c == '%')
      escaped += "%%";
    else
      escaped += c;
  }
  return escaped;
}

std::string scheme_handler_entry(const std::string& product_name, const std::filesystem::path& executable,
                                 const std::vector<std::string>& schemes) {
  std::string mime;
  for (const auto& s : schemes) mime += "x-scheme-handler/" + s + ";";
  std::string name;
  // A line break would end the Name key and turn the rest of the name into further lines of the
  // entry.
  for (char c : product_name) name += (c == '\n' || c == '\r') ? ' ' : c;
  // The %u is appended after the quoting, so its percent sign isn't doubled and the desktop can
  // replace it with the URL.
  return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + desktop_exec_quote(executable.string()) +
         " %u\nTerminal=false\nNoDisplay=true\nMimeType=" + mime + "\n";
}

Result<void> DeepLinkPlugin::register_schemes(const std::string& identifier, const std::string& product_name,
                                              const std::filesystem::path& executable) const {
  const std::filesystem::path dir = std::filesystem::path(g_get_user_data_dir()) / "applications";
  const std::string file = identifier + "-handler.desktop";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail("couldn't create {}: {}", dir.string(), ec.message());
  if (auto r = write_file_atomic(dir / file, scheme_handler_entry(product_name, executable, schemes_)); !r)
    return r;
  // Make it the default handler of each scheme (the user's mimeapps.list).
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename((dir / file).c_str());
  if (!info) return fail("the desktop doesn't accept {}", (dir / file).string());
  for (const auto& scheme : schemes_) {
    const std::string mime = "x-scheme-handler/" + scheme;
    GError* err = nullptr;
    // Stops at the first scheme that fails; those claimed before it stay claimed and the entry
    // file stays in place. `info` has to be released on this path too.
    if (!g_app_info_set_as_default_for_type(G_APP_INFO(info), mime.c_str(), &err)) {
      std::string msg = err ? err->message : "";
      if (err) g_error_free(err);
      g_object_unref(info);
      return fail("couldn't make {} the handler of {} links: {}", file, scheme, msg);
    }
  }
  g_object_unref(info);
  return {};
}

}  // namespace varu::desktop
