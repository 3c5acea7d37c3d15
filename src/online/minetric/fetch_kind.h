// What the directory client's requests have in common: the kind of a
// request (how it is cached, paced and judged) and the form of a Minetric
// server id.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace varu::online {

enum class FetchKind {
  List,     // the server list
  Detail,   // one server's detail
  History,  // one server's history over a range
  Lookup,   // the search by address, through the list request
};

// Requests a minute the pacing allows for the kind: 8 for List, else 10.
std::size_t fetch_kind_limit(FetchKind kind);

// 1 to 64 bytes: a lower-case ASCII letter or digit first, then lower-case
// ASCII letters, digits and "-".
bool is_server_id(std::string_view text);

}  // namespace varu::online
