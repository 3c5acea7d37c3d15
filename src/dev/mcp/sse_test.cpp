#include "dev/mcp/sse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varu::dev {
namespace {

using J = nlohmann::ordered_json;

TEST(Sse, EventsAsTheStreamSendsThem) {
  struct Case {
    const char* what;
    std::string body;
    std::vector<SseEvent> events;
  };
  const Case cases[] = {
      {"greeting, keep-alive and one event", ": subscribed\n\n: ping\n\nevent: dev_log\ndata: {\"a\":1}\n\n",
       {{"dev_log", J{{"a", 1}}}}},
      {"no name is a message; text that isn't JSON is a string", "data: hello world\n\n", {{"message", "hello world"}}},
      {"data lines join with a line feed; one blank after the colon goes", "data:[1,\ndata:  2]\n\n",
       {{"message", J::array({1, 2})}}},
      {"carriage returns, a trimmed name, id and retry ignored", "event:  dev_test \r\nid: 7\r\nretry: 10\r\ndata: 3\r\n\r\n",
       {{"dev_test", 3}}},
      {"an empty line without data completes nothing; the name doesn't carry over",
       "event: lost\n\ndata: \"x\"\n\n", {{"message", "x"}}},
      {"an empty payload completes nothing", "event: dev_share\ndata: \n\n", {}},
      {"every carriage return at the end goes; a name with a blank after it", "event: message \r\ndata: hello\r\r\n\r\n",
       {{"message", "hello"}}},
      {"two data lines aren't JSON together", "data: 1\ndata: 2\n\n", {{"message", "1\n2"}}},
      {"a comment and an empty line", ": hi\n\n", {}},
      {"bytes that aren't UTF-8 are replaced", "data: a\xff\n\n", {{"message", "a\xEF\xBF\xBD"}}},
      {"the lost-events notice", "event: lagged\ndata: 904\n\n", {{"lagged", 904}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SseBuffer whole;
    EXPECT_EQ(read_sse_event(whole, c.body), c.events);
    // Byte by byte, the same events come out.
    SseBuffer bytes;
    std::vector<SseEvent> got;
    for (char ch : c.body)
      for (auto& e : read_sse_event(bytes, std::string_view(&ch, 1))) got.push_back(std::move(e));
    EXPECT_EQ(got, c.events);
    EXPECT_TRUE(bytes.text.empty());
  }
}

TEST(Sse, AnUnfinishedEventWaitsForTheNextChunk) {
  SseBuffer buffer;
  EXPECT_TRUE(read_sse_event(buffer, "event: dev_log\ndata: {\"n\":").empty());
  EXPECT_EQ(buffer.text, "data: {\"n\":");
  EXPECT_TRUE(read_sse_event(buffer, "1}\n").empty());
  EXPECT_EQ(read_sse_event(buffer, "\nevent: x\ndata: 2\n\nda"),
            (std::vector<SseEvent>{{"dev_log", J{{"n", 1}}}, {"x", 2}}));
  EXPECT_EQ(buffer.text, "da");
}

}  // namespace
}  // namespace varu::dev
