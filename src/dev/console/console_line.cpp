#include "dev/console/console_line.h"

#include <nlohmann/json.hpp>

#include <array>
#include <charconv>
#include <variant>

#include "core/util/utf8.h"

namespace varu::dev {

namespace {

constexpr char kBel = 7;
constexpr char kCr = 13;
constexpr char kEsc = 27;

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// No colour, a palette index (0-7 basic, 8-15 bright), or a colour of its own.
using Color = std::variant<std::monostate, std::uint8_t, Rgb>;

struct Style {
  Color color;
  bool bold = false;
  bool plain_bold = false;
  bool italic = false;
  bool underlined = false;
  bool strikethrough = false;
  bool operator==(const Style&) const = default;
};

constexpr std::array<Rgb, 16> kPalette = {{
    {0x00, 0x00, 0x00}, {0xaa, 0x00, 0x00}, {0x00, 0xaa, 0x00}, {0xff, 0xaa, 0x00},
    {0x00, 0x00, 0xaa}, {0xaa, 0x00, 0xaa}, {0x00, 0xaa, 0xaa}, {0xaa, 0xaa, 0xaa},
    {0x55, 0x55, 0x55}, {0xff, 0x55, 0x55}, {0x55, 0xff, 0x55}, {0xff, 0xff, 0x55},
    {0x55, 0x55, 0xff}, {0xff, 0x55, 0xff}, {0x55, 0xff, 0xff}, {0xff, 0xff, 0xff},
}};

// "#rrggbb", written by hand: a coloured segment of every console line has one.
std::string hex(Rgb c) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string out(7, '#');
  std::size_t at = 1;
  for (const std::uint8_t v : {c.r, c.g, c.b}) {
    out[at++] = kDigits[v >> 4];
    out[at++] = kDigits[v & 15];
  }
  return out;
}

// The palette's colours as text, written once: most coloured segments use one.
const std::array<std::string, 16>& palette_hex() {
  static const std::array<std::string, 16> texts = [] {
    std::array<std::string, 16> t;
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = hex(kPalette[i]);
    return t;
  }();
  return texts;
}

// A colour of the 256-colour table.
Color color_256(std::uint16_t n) {
  if (n > 255) n = 255;
  if (n < 16) return static_cast<std::uint8_t>(n);
  if (n < 232) {
    const int k = n - 16;
    auto level = [](int c) { return static_cast<std::uint8_t>(c == 0 ? 0 : 55 + 40 * c); };
    return Rgb{level(k / 36), level((k / 6) % 6), level(k % 6)};
  }
  const auto grey = static_cast<std::uint8_t>(8 + 10 * (n - 232));
  return Rgb{grey, grey, grey};
}

// The numbers of a rendition's parameter text, split at ';' and ':', into
// `out` (reused from one escape to the next: a coloured line has several);
// an empty piece or one that isn't a 16-bit number counts as 0.
void sgr_params(std::string_view text, std::vector<std::uint16_t>& out) {
  out.clear();
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != ';' && text[i] != ':') continue;
    std::string_view piece = text.substr(start, i - start);
    std::uint16_t v = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
    if (ec != std::errc() || end != piece.data() + piece.size()) v = 0;
    out.push_back(v);
    start = i + 1;
  }
}

// The parameter at `i`, 0 past the end (`next_sgr_param`).
std::uint16_t next_sgr_param(const std::vector<std::uint16_t>& p, std::size_t i) { return i < p.size() ? p[i] : 0; }

Style apply_sgr(Style s, const std::vector<std::uint16_t>& p) {
  for (std::size_t i = 0; i < p.size(); ++i) {
    const std::uint16_t code = p[i];
    switch (code) {
      case 0: s = Style{}; break;
      case 1: s.bold = true; break;
      case 3: s.italic = true; break;
      case 4: s.underlined = true; break;
      case 9: s.strikethrough = true; break;
      case 21: s.plain_bold = true; break;
      case 22: s.bold = s.plain_bold = false; break;
      case 23: s.italic = false; break;
      case 24: s.underlined = false; break;
      case 29: s.strikethrough = false; break;
      case 39: s.color = std::monostate{}; break;
      case 38:
      case 48: {
        const std::uint16_t mode = next_sgr_param(p, i + 1);
        Color c;
        if (mode == 5) {
          c = color_256(next_sgr_param(p, i + 2));
          i += 2;
        } else if (mode == 2) {
          c = Rgb{static_cast<std::uint8_t>(next_sgr_param(p, i + 2) & 0xff),
                  static_cast<std::uint8_t>(next_sgr_param(p, i + 3) & 0xff),
                  static_cast<std::uint8_t>(next_sgr_param(p, i + 4) & 0xff)};
          i += 4;
        } else {
          i += 1;
          break;
        }
        if (code == 38) s.color = c;
        break;
      }
      default:
        if (code >= 30 && code <= 37) s.color = static_cast<std::uint8_t>(code - 30);
        else if (code >= 90 && code <= 97) s.color = static_cast<std::uint8_t>(code - 82);
        break;
    }
  }
  return s;
}

class LineParser {
 public:
  // Room for a line of `size` bytes and a few segments, taken at once rather
  // than grown piece by piece.
  explicit LineParser(std::size_t size) {
    out_.text.reserve(size);
    segments_.reserve(4);
  }

  void text(std::string_view piece) {
    out_.text.append(piece);
    if (!(style_ == Style{})) styled_ = true;
  }

  void restyle(const Style& next) {
    if (next == style_) return;
    flush();
    style_ = next;
  }

  const Style& style() const { return style_; }

  ParsedConsoleLine finish() {
    flush();
    if (styled_) out_.segments = std::move(segments_);
    return std::move(out_);
  }

 private:
  // Closes the current segment with the current style (`flush_segment`).
  void flush() {
    // The segment's text is the line's text since the last segment ended.
    const std::string_view current = std::string_view(out_.text).substr(segment_start_);
    segment_start_ = out_.text.size();
    if (current.empty()) return;
    Segment seg;
    const auto* index = std::get_if<std::uint8_t>(&style_.color);
    const bool basic = index && *index < 8;
    if (const auto* rgb = std::get_if<Rgb>(&style_.color)) {
      seg.color = hex(*rgb);
    } else if (index) {
      std::uint8_t i = *index;
      if (basic && style_.bold) i = static_cast<std::uint8_t>(i + 8);
      seg.color = palette_hex()[i & 15];
    }
    seg.bold = style_.plain_bold || (style_.bold && !basic);
    seg.italic = style_.italic;
    seg.underlined = style_.underlined;
    seg.strikethrough = style_.strikethrough;
    if (!segments_.empty()) {
      Segment& last = segments_.back();
      if (last.color == seg.color && last.bold == seg.bold && last.italic == seg.italic &&
          last.underlined == seg.underlined && last.strikethrough == seg.strikethrough) {
        last.text += current;
        return;
      }
    }
    seg.text = current;
    segments_.push_back(std::move(seg));
  }

  ParsedConsoleLine out_;
  std::vector<Segment> segments_;
  std::size_t segment_start_ = 0;  // where the current segment's text begins in `out_.text`
  Style style_;
  bool styled_ = false;
};

}  // namespace

ParsedConsoleLine console_line_parse(std::string_view line) {
  if (line.find_first_of(std::string_view("\x07\x0d\x1b", 3)) == std::string_view::npos)
    return ParsedConsoleLine{std::string(line), std::nullopt};
  LineParser p(line.size());
  // Kept by the thread from line to line: its room is taken once.
  static thread_local std::vector<std::uint16_t> params;
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == kBel || c == kCr) {
      ++i;
      continue;
    }
    if (c != kEsc) {
      std::size_t j = i;
      while (j < line.size() && line[j] != kBel && line[j] != kCr && line[j] != kEsc) ++j;
      p.text(line.substr(i, j - i));
      i = j;
      continue;
    }
    if (i + 1 >= line.size()) break;  // ESC at the very end
    const char kind = line[i + 1];
    if (kind == '[') {
      std::size_t j = i + 2;
      while (j < line.size()) {
        const auto b = static_cast<unsigned char>(line[j]);
        if (b >= 64 && b <= 126) break;
        ++j;
      }
      if (j >= line.size()) break;  // cut off by the end of the line
      if (line[j] == 'm') {
        sgr_params(line.substr(i + 2, j - i - 2), params);
        p.restyle(apply_sgr(p.style(), params));
      }
      i = j + 1;
      continue;
    }
    if (kind == ']') {
      std::size_t j = i + 2;
      while (j < line.size()) {
        if (line[j] == kBel) {
          ++j;
          break;
        }
        if (line[j] == kEsc && j + 1 < line.size() && line[j + 1] == '\\') {
          j += 2;
          break;
        }
        ++j;
      }
      i = j;
      continue;
    }
    // Any other escape: ESC and the whole character after it.
    i += 1 + core::utf8_decode_at(line, i + 1).length;
  }
  return p.finish();
}

std::string_view last_carriage_piece(std::string_view raw) {
  // Most lines hold no carriage return: one fast search says so.
  if (raw.find('\r') == std::string_view::npos) return raw;
  std::size_t end = raw.size();
  while (true) {
    std::size_t cr = end == 0 ? std::string_view::npos : raw.rfind('\r', end - 1);
    std::size_t start = cr == std::string_view::npos ? 0 : cr + 1;
    if (end > start) return raw.substr(start, end - start);
    if (cr == std::string_view::npos) return {};
    end = cr;
  }
}

nlohmann::ordered_json segment_json(const Segment& s) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["text"] = s.text;
  if (s.color) o["color"] = *s.color;
  if (s.bold) o["bold"] = true;
  if (s.italic) o["italic"] = true;
  if (s.underlined) o["underlined"] = true;
  if (s.strikethrough) o["strikethrough"] = true;
  return o;
}

}  // namespace varu::dev
