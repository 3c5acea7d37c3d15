// The relay protocol's control messages and their JSON form: an object
// whose "type" names the variant, the variant's fields beside it, keys in
// snake_case.
//
// Decoding refuses a field given twice (and "type" given twice), ignores
// keys a variant doesn't have, and finds "type" wherever it stands.
// Encoding writes compact JSON in wire order: "type" first, then the fields
// in their declared order; an absent `resume` or `target` is left out.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/read_error.h"
#include "relay/socket_address.h"

namespace varu::relay {

enum class TargetKind { Minecraft, Http, Udp };
enum class GuestState { Open, Closed };
enum class RelayErrorCode { BadToken, TooManyShares, BadRequest, Version, Other };

std::string_view target_kind_word(TargetKind k);
std::string_view relay_error_code_word(RelayErrorCode c);

// Client to relay: the first frame of the control stream.
struct Hello {
  std::uint32_t version = 1;
  std::string token;  // a secret: never logged
  std::optional<std::string> resume;
  std::vector<std::string> udp;
  std::vector<std::string> http;
  bool operator==(const Hello&) const = default;
};

// Relay to client: the share is accepted.
struct Ready {
  std::string code;
  std::string host;
  std::string domain;
  std::uint16_t minecraft_port = 0;
  std::map<std::string, std::uint16_t> udp;  // byte order of the names
  std::string http_base;
  bool operator==(const Ready&) const = default;
};

// Relay to client: the share is refused.
struct Error {
  RelayErrorCode code = RelayErrorCode::Other;
  std::string message;
  bool operator==(const Error&) const = default;
};

// Relay to client, after Ready: a guest came or went.
struct Guest {
  std::uint64_t id = 0;
  TargetKind kind = TargetKind::Minecraft;
  SocketAddress peer;
  GuestState state = GuestState::Open;
  bool operator==(const Guest&) const = default;
};

// Relay to client: the first frame of a guest stream.
struct Open {
  std::uint64_t id = 0;
  TargetKind kind = TargetKind::Minecraft;
  std::optional<std::string> target;
  SocketAddress peer;
  bool operator==(const Open&) const = default;
};

// Client to relay: the client ends the share.
struct Stop {
  bool operator==(const Stop&) const = default;
};

// A frame whose "type" is none of the six above.
struct Unknown {
  bool operator==(const Unknown&) const = default;
};

using Message = std::variant<Hello, Ready, Error, Guest, Open, Stop, Unknown>;

// Reads one frame body. The error's category tells a body that ends inside
// the JSON value (Eof) from any other fault.
std::expected<Message, core::json::ReadError> decode_relay_message(std::string_view body);

// The compact JSON of a message, in wire order.
std::string encode_relay_message(const Message& message);

}  // namespace varu::relay
