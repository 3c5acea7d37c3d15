#include "dev/clients/frame_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varu::dev {
namespace {

struct Outcome {
  std::vector<std::string> frames;
  std::vector<std::uint64_t> times;
  bool ended = false;
  std::string error;  // the error's text, empty when none
};

// Feeds `body` in pieces of `step` bytes, taking frames after each piece.
Outcome read_all(std::string_view boundary, std::string_view body, std::size_t step) {
  Outcome out;
  FrameReader r = new_frame_reader(boundary);
  for (std::size_t at = 0; at < body.size() && out.error.empty() && !r.ended; at += step) {
    push_frame_bytes(r, body.substr(at, step));
    for (;;) {
      auto f = take_frame(r);
      if (!f) {
        out.error = f.error().to_string();
        break;
      }
      if (!*f) break;
      out.times.push_back((*f)->time);
      out.frames.push_back(std::move((*f)->bytes));
    }
  }
  out.ended = r.ended;
  return out;
}

TEST(FrameReader, ReadsFramesWhateverTheChunking) {
  const std::string jpeg("\xff\xd8\r\n--b\x00\xff\xd9", 10);
  const std::string body = "\r\n--b\r\nContent-Type: image/jpeg\r\nCONTENT-LENGTH: 10\r\n\r\n" + jpeg +
                           "\r\n--b\r\ncontent-length:3\r\n\r\nabc\r\n"
                           "--b\r\nX-Note: no length\r\n\r\nfree form\r\n--b--\r\nepilogue";
  for (std::size_t step : {std::size_t{1}, std::size_t{7}, body.size()}) {
    Outcome o = read_all("b", body, step);
    EXPECT_EQ(o.error, "") << step;
    EXPECT_TRUE(o.ended) << step;
    EXPECT_EQ(o.frames, (std::vector<std::string>{jpeg, "abc", "free form"})) << step;
  }
  FrameReader r = new_frame_reader("steward-frame");
  EXPECT_EQ(r.delimiter, "--steward-frame");
  EXPECT_TRUE(r.buffer.empty());
  EXPECT_EQ(r.pos, 0u);
  EXPECT_FALSE(r.ended);
}

TEST(FrameReader, EachFrameCarriesItsTimeHeaderElseZero) {
  struct Case {
    std::string header;  // the part's x-frame-time line, none when empty
    std::uint64_t time;
  };
  const Case cases[] = {
      {"x-frame-time: 17", 17},
      {"X-Frame-TIME:+5", 5},
      {"x-frame-time: 18446744073709551615", 18446744073709551615ull},
      {"x-frame-time: 18446744073709551616", 0},
      {"x-frame-time: -5", 0},
      {"x-frame-time: abc", 0},
      {"x-frame-time: ++5", 0},
      {"x-frame-time: 5s", 0},
      {"x-frame-time:", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    const std::string head = c.header.empty() ? "" : c.header + "\r\n";
    const std::string body = "--frame\r\nContent-Length: 3\r\n" + head + "\r\nabc\r\n--frame--\r\n";
    Outcome o = read_all("frame", body, 1);
    EXPECT_EQ(o.error, "") << c.header;
    EXPECT_EQ(o.frames, std::vector<std::string>{"abc"}) << c.header;
    EXPECT_EQ(o.times, std::vector<std::uint64_t>{c.time}) << c.header;
  }
}

TEST(FrameReader, BadPartsEndTheViewWithTheReadersError) {
  struct Case {
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {"--b\r\nContent-Length: 33554433\r\n\r\n", "a frame of 33554433 bytes"},
      {"--b\r\nX-Bad: \xff\xfe\r\n\r\nxx", "a frame's headers aren't text"},
      {"--b\r\nno colon here\r\n\r\n", "bad header line no colon here"},
      {"--b\r\ncontent-length: 12x\r\n\r\n", "bad header line content-length: 12x"},
      {"junk before\r\n--b\r\n", "no part delimiter"},
  };
  for (const Case& c : cases) {
    Outcome o = read_all("b", c.body, c.body.size());
    EXPECT_NE(o.error.find("Steward's live view"), std::string::npos) << o.error;
    EXPECT_NE(o.error.find(c.error), std::string::npos) << o.error;
    EXPECT_TRUE(o.frames.empty());
  }
  // The largest frame allowed is taken.
  const std::string big(kMaxLiveFrameBytes, 'x');
  Outcome o = read_all("b", "--b\r\nContent-Length: 33554432\r\n\r\n" + big + "\r\n--b--", 1 << 20);
  EXPECT_EQ(o.error, "");
  ASSERT_EQ(o.frames.size(), 1u);
  EXPECT_EQ(o.frames[0].size(), kMaxLiveFrameBytes);
}

}  // namespace
}  // namespace varu::dev
