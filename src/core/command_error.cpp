/*
 * Turns a `CoreError` into the parts a user or front end gets: code, params, sentence and
 * technical detail. Each part is worked out from the same error by its own function,
 * `command_error_from_core` puts them together, and `command_error_json` writes the result. The
 * code and the sentence both ask `answer_timed_out`, so they agree on which network failures were
 * time-outs.
 */
#include "core/command_error.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <string_view>

namespace varu::core {

namespace {

// Adds the texts of a cause chain to `detail`, each after ": ". A text found anywhere in `detail`
// is left out, even as part of a longer one: "failed" adds nothing to "request to u failed".
// Leaving one out doesn't end the walk; its own causes still get their turn.
void append_chain(std::string& detail, std::shared_ptr<const ErrorSource> link) {
  while (link) {
    if (!link->text.empty() && detail.find(link->text) == std::string::npos) {
      detail += ": ";
      detail += link->text;
    }
    link = link->cause;
  }
}

// A server that was reached and didn't answer in time: no status, and the
// HTTP client's words (libcurl's) for a transfer that ran past its time
// limit, or stayed under its least speed, once connected. A connect or a
// name lookup that ran out of time libcurl words as such ("Connection timed
// out after", "Resolving timed out after"): a server never reached.
bool answer_timed_out(const NetworkError& n) {
  // With a status the server did answer, and without a source there are no words to judge by.
  if (n.status || !n.source) return false;
  // The pointers borrow from `n`, which owns the first link and, through it, the rest.
  for (const ErrorSource* link = &*n.source; link != nullptr; link = link->cause.get()) {
    const std::string_view text = link->text;
    if (text.find("Operation timed out after") != std::string_view::npos ||
        text.find("Operation too slow") != std::string_view::npos)
      return true;
  }
  return false;
}

}  // namespace

std::string error_code(const CoreError& e) {
  if (const auto* io = e.get<IoError>()) {
    if (io->source.storage_full()) return "disk_full";
    if (io->source.permission_denied()) return "no_permission";
    return "io";
  }
  if (const auto* a = e.get<AreaError>()) return a->said.code;
  if (const auto* n = e.get<NetworkError>(); n && answer_timed_out(*n)) return "network_timed_out";
  // Indexed by the variant's position, so the entries must keep the order of the alternatives in
  // `CoreError`. Kinds that returned above still need an entry to hold their place.
  static constexpr const char* codes[] = {"network",  "io",        "json",        "hash_mismatch", "size_mismatch",
                                          "cancelled", "not_found", "invalid_input", "invalid_data",  ""};
  return codes[e.variant().index()];
}

std::string error_user_message(const CoreError& e) {
  if (const auto* n = e.get<NetworkError>()) {
    std::string host = url_host_for_message(n->url);
    // Has to come before the status check: a time-out has no status either and would read as a
    // server never reached.
    if (answer_timed_out(*n)) return fmt::format("{} took too long to answer. Try again later.", host);
    if (!n->status) return fmt::format("Couldn't reach {}. Check your internet connection.", host);
    if (*n->status == 404) return fmt::format("{} doesn't have this file.", host);
    return fmt::format("{} answered with an error ({}). Try again later.", host, *n->status);
  }
  if (const auto* io = e.get<IoError>()) {
    if (io->source.storage_full()) return "Your disk is full.";
    if (io->source.permission_denied()) return "The launcher isn't allowed to access a file it needs.";
    return "A file couldn't be read or written.";
  }
  if (e.is<JsonError>() || e.is<InvalidDataError>()) return "Some data is damaged or in an unknown format.";
  if (e.is<HashMismatchError>() || e.is<SizeMismatchError>()) return "A downloaded file was damaged. Try again.";
  if (e.is<CancelledError>()) return "Cancelled.";
  if (const auto* nf = e.get<NotFoundError>()) return fmt::format("{} wasn't found.", nf->what);
  if (const auto* in = e.get<InvalidInputError>()) return in->message;
  // The other kinds have returned by now, so this pointer isn't null. A new kind needs its own
  // line above.
  return e.get<AreaError>()->said.english;
}

// The host comes first, then the status and the file where known; other kinds besides network and
// area errors give no params.
Params error_params(const CoreError& e) {
  if (const auto* n = e.get<NetworkError>()) {
    Params p{{"host", url_host_for_message(n->url)}};
    if (n->status) p.push_back({"status", static_cast<std::int64_t>(*n->status)});
    if (n->file) p.push_back({"file", *n->file});
    return p;
  }
  if (const auto* a = e.get<AreaError>()) return a->said.params;
  return {};
}

std::optional<std::string> error_detail(const CoreError& e) {
  if (e.is<CancelledError>() || e.is<InvalidInputError>()) return std::nullopt;
  if (const auto* a = e.get<AreaError>()) return a->detail;
  std::string detail = e.to_string();
  if (const auto* n = e.get<NetworkError>()) {
    if (n->source) append_chain(detail, std::make_shared<ErrorSource>(*n->source));
  } else if (const auto* io = e.get<IoError>()) {
    // `to_string` already holds the first text ("/p: disk gone"), so the chain adds only what lies
    // beneath it, such as ": sector 9".
    append_chain(detail, std::make_shared<ErrorSource>(io->source.text, io->source.cause));
  } else if (const auto* j = e.get<JsonError>()) {
    append_chain(detail, std::make_shared<ErrorSource>(j->source));
  }
  return detail;
}

std::string url_host_for_message(std::string_view url) {
  std::size_t start = 0;
  if (auto pos = url.find("://"); pos != std::string_view::npos) start = pos + 3;
  std::string_view rest = url.substr(start);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (rest.empty()) return "The server";
  return std::string(rest);
}

CommandError command_error_from_core(const CoreError& e) {
  return CommandError{error_code(e), error_params(e), error_user_message(e), error_detail(e)};
}

CoreError error_with_param(CoreError e, std::string_view name, std::string_view value) {
  auto* a = e.get<AreaError>();
  if (!a) return e;
  for (auto& p : a->said.params) {
    if (p.name == name) {
      // Replaces a number as well: the param is text afterwards.
      p.value = std::string(value);
      return e;
    }
  }
  a->said.params.push_back({std::string(name), std::string(value)});
  return e;
}

nlohmann::ordered_json params_json(const Params& params) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& p : params) {
    if (const auto* t = std::get_if<std::string>(&p.value)) {
      out[p.name] = *t;
    } else {
      // Integers stay JSON numbers. `std::get` throws for any other type, so a new kind of param
      // value needs its own branch.
      out[p.name] = std::get<std::int64_t>(p.value);
    }
  }
  return out;
}

nlohmann::ordered_json command_error_json(const CommandError& e) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["code"] = e.code;
  if (!e.params.empty()) out["params"] = params_json(e.params);
  out["message"] = e.message;
  if (e.detail) out["detail"] = *e.detail;
  return out;
}

}  // namespace varu::core
