/*
 * Gets two pieces of text out of files: the main class from a jar's manifest and the last lines of
 * a log. The manifest must be valid UTF-8 and is unfolded before its lines are searched. The log
 * is decoded leniently, since its reading may start in the middle of a character.
 */
#include "game/forge/processor_files.h"

#include <fstream>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "core/util/split.h"
#include "core/util/utf8.h"
#include "game/archive_checks.h"
#include "game/forge/installer_archive.h"

namespace varu::game::forge {

namespace {

// Goes on after the inserted text, so a `to` that contains `from` isn't replaced again. `from`
// must not be empty, as an empty one matches everywhere.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
}

}  // namespace

core::Result<std::string> jar_main_class(const std::filesystem::path& jar) {
  const ZipArchive archive = VARU_TRY(ZipArchive::open(jar));
  auto bytes = archive.read("META-INF/MANIFEST.MF");
  if (!bytes) {
    if (bytes.error().kind == EntryFailure::Kind::Unreadable)
      return core::fail(core::CoreError::io_other(jar, bytes.error().text));
    return core::fail(archive_error(jar, bytes.error().text));
  }
  if (!core::utf8_valid(*bytes)) return core::fail(core::CoreError::io_other(jar, "the manifest isn't UTF-8"));
  std::string text = std::move(*bytes);
  // Line ends come first: "install\r\n ertools" becomes "install\n ertools", and only then does
  // the next step find the fold and give "installertools".
  replace_all(text, "\r\n", "\n");
  replace_all(text, "\n ", "");
  for (std::string_view line : core::split_lines(text)) {
    if (line.starts_with("Main-Class:")) {
      const std::string_view value = base::trim_ascii_space(line.substr(11));
      // An empty value ends the search and gives the same error as a manifest without the line.
      if (value.empty()) break;
      return std::string(value);
    }
  }
  return core::fail(archive_error(jar, "no Main-Class in its manifest"));
}

std::string log_tail_lines(const std::filesystem::path& file, std::size_t n) {
  constexpr std::streamoff kWindow = 16384;
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  // A file of 20000 bytes is read from offset 3616, so the first line of the window may be only
  // the end of a longer one.
  if (size >= kWindow)
    in.seekg(size - kWindow);
  else
    in.seekg(0);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string text = core::utf8_lossy(raw);
  const std::vector<std::string_view> lines = core::split_lines(text);
  // With 30 lines and `n` 25 the output starts at index 5; with 25 or fewer it starts at 0.
  const std::size_t first = lines.size() > n ? lines.size() - n : 0;
  std::string out;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i > first) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace varu::game::forge
