// Fuzz target: the server directory's answers (a page of servers, one
// server's detail, its history).
#include <cstdint>
#include <string_view>

#include "online/minetric/history.h"
#include "online/minetric/server_list.h"
#include "online/minetric/server_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  (void)varu::online::read_server_page(body, "https://directory.example/api");
  (void)varu::online::decode_server_detail(body, "https://directory.example/api");
  (void)varu::online::decode_server_history(body);
  return 0;
}
