/*
 * Runs the frame reader over hand-written streams and compares frames, times, end flag and error
 * texts. Most tests go through a helper that plays the caller: it pushes one slice, drains every
 * frame that slice completed, and goes on until an error, the closing marker or the end of the
 * input. The same body can so be fed byte by byte and in one piece, with the same outcome
 * expected. Tests of the reader's own fields push and take directly.
 */
#include "dev/clients/frame_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varu::dev {
namespace {

// What one run gave; `frames` and `times` grow together, so equal indexes belong to the same
// frame.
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
  // `step` must be above 0 or the loop stands still. The last piece may be shorter, as `substr`
  // stops at the end of the body.
  for (std::size_t at = 0; at < body.size() && out.error.empty() && !r.ended; at += step) {
    push_frame_bytes(r, body.substr(at, step));
    // One piece can complete several frames, so taking goes on until none is left. The break after
    // an error leaves just this loop; the error text then stops the outer one.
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
  // The explicit length keeps the zero byte, which would otherwise end the literal. The line break
  // and "--b" inside show that the length, not the next marker, decides where a body ends.
  const std::string jpeg("\xff\xd8\r\n--b\x00\xff\xd9", 10);
  // Further edge cases in one stream: line breaks before the first marker, white space after it, a
  // repeated length (3, then 4, so "abcd" is taken whole), a frame of 0 bytes and text after the
  // end.
  const std::string body = "\r\n\r\n--b \t\r\nContent-Type: image/jpeg\r\nCONTENT-LENGTH: 10\r\n\r\n" + jpeg +
                           "\r\n--b\r\ncontent-LENGTH:3\r\nContent-Length: 4\r\n\r\nabcd\r\n"
                           "--b\r\nX-Note: empty\r\ncontent-length: 0\r\n\r\n\r\n--b--\r\nepilogue";
  // Steps of 1 split each marker and blank line between pushes, 7 cuts at uneven places, and the
  // full size hands over all the frames at once.
  for (std::size_t step : {std::size_t{1}, std::size_t{7}, body.size()}) {
    Outcome o = read_all("b", body, step);
    EXPECT_EQ(o.error, "") << step;
    EXPECT_TRUE(o.ended) << step;
    // A later Content-Length replaces an earlier one.
    EXPECT_EQ(o.frames, (std::vector<std::string>{jpeg, "abcd", ""})) << step;
  }
  FrameReader r = new_frame_reader("steward-frame");
  EXPECT_EQ(r.marker, "--steward-frame");
  EXPECT_TRUE(r.buffer.empty());
  EXPECT_FALSE(r.in_frame);
  EXPECT_FALSE(r.ended);
}

// The marker line, a length of 3, a time of 17, the body abc and the
// closing marker: one frame, then nothing for good.
TEST(FrameReader, OneFrameThenTheEndForGood) {
  FrameReader r = new_frame_reader("frame");
  push_frame_bytes(r, "--frame\r\nContent-Length: 3\r\nx-frame-time: 17\r\n\r\nabc\r\n--frame--\r\n");
  auto first = take_frame(r);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->bytes, "abc");
  EXPECT_EQ((*first)->time, 17u);
  auto end = take_frame(r);
  // The end is a successful result that holds no frame, so the result and the optional inside are
  // checked apart.
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
  EXPECT_TRUE(r.ended);
  // The CR LF after the closing marker was still buffered and goes when the buffer is cleared.
  EXPECT_TRUE(r.buffer.empty());
  // Bytes after the end are never read.
  push_frame_bytes(r, "--frame\r\nContent-Length: 1\r\n\r\nx");
  auto after = take_frame(r);
  ASSERT_TRUE(after);
  EXPECT_FALSE(*after);
}

TEST(FrameReader, EachFrameCarriesItsTimeHeaderElseZero) {
  struct Case {
    std::string header;  // the part's x-frame-time line, none when empty
    std::uint64_t time;
  };
  // The two long numbers lie on either side of the 64-bit limit: the first is the largest that
  // fits, the next one overflows and gives 0.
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
    // Without a header no line is added at all. An empty line here would end the headers early,
    // and the 3 body bytes would be "\r\na" instead of "abc".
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
  // The line break and "X-Pad: " take 9 bytes, so the padding brings the block to exactly 8,192;
  // the case that adds "!" is one byte over.
  const std::string headers_8192 = "\r\nX-Pad: " + std::string(kMaxLiveHeaderBytes - 9, 'p');
  const Case cases[] = {
      {"--b\r\nContent-Length: 33554433\r\n\r\n", "a frame of 33554433 bytes"},
      {"--b\r\nContent-Length: 0099999999999999999999\r\n\r\n", "a frame of 99999999999999999999 bytes"},
      {"--b\r\nContent-Length: -1\r\n\r\n", "bad Content-Length -1"},
      {"--b\r\ncontent-length:  12a \r\n\r\n", "bad Content-Length 12a"},
      {"--b\r\nContent-Length: +3\r\n\r\n", "bad Content-Length +3"},
      {"--b\r\nContent-Length:\r\n\r\n", "bad Content-Length "},
      {"--b\r\nX-Bad: \xff\xfe\r\n\r\nxx", "a frame's headers aren't text"},
      {"--b\r\n no colon here \r\n\r\n", "bad header line  no colon here "},
      {"--b\r\nContent-Type: image/png\r\n\r\nabc", "a frame without Content-Length"},
      {"--b\r\n\r\nabc", "a frame without Content-Length"},
      {"--b junk\r\nContent-Length: 1\r\n\r\nx", "the boundary line has more after it"},
      {"junk before\r\n--b\r\n", "the stream doesn't start a frame with its boundary"},
      {"-x", "the stream doesn't start a frame with its boundary"},
      {"--c\r\nContent-Length: 1\r\n\r\nx", "the stream doesn't start a frame with its boundary"},
      {"--b\r\nContent-Length: 1\r\n\r\nx junk--b--", "the stream doesn't start a frame with its boundary"},
      {"--b" + headers_8192 + "!", "a frame's headers never end"},
  };
  for (const Case& c : cases) {
    // The error must not depend on the chunking, so each body goes in byte by byte and then whole.
    for (std::size_t step : {std::size_t{1}, c.body.size()}) {
      Outcome o = read_all("b", c.body, step);
      EXPECT_NE(o.error.find("Steward's live view"), std::string::npos) << c.body.substr(0, 40) << " " << o.error;
      EXPECT_TRUE(o.error.ends_with(c.error)) << c.body.substr(0, 40) << " by " << step << ": " << o.error;
      // One case has a good frame before its junk, so a single frame may precede the error.
      EXPECT_LE(o.frames.size(), 1u);
    }
  }
  // 8,192 header bytes after the marker without their blank line keep the
  // reader waiting.
  Outcome waiting = read_all("b", "--b" + headers_8192, 1);
  EXPECT_EQ(waiting.error, "");
  EXPECT_FALSE(waiting.ended);
  // The largest frame allowed is taken.
  const std::string big(kMaxLiveFrameBytes, 'x');
  // Pieces of 1 MiB make the body arrive over many pushes without the cost of a take after each
  // byte.
  Outcome o = read_all("b", "--b\r\nContent-Length: 33554432\r\n\r\n" + big + "\r\n--b--", 1 << 20);
  EXPECT_EQ(o.error, "");
  ASSERT_EQ(o.frames.size(), 1u);
  EXPECT_EQ(o.frames[0].size(), kMaxLiveFrameBytes);
}

}  // namespace
}  // namespace varu::dev
