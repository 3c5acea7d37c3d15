/*
 * Lists an instance's log files, turns a listed name back into a path, and reads the end of a log
 * as text. `list_logs` and `log_file_path` share one naming scheme: a bare name for the launcher's
 * own logs and the `hs_err_pid` files, and "logs/" or "crash-reports/" before names from those two
 * game folders. `read_console_log` resolves the name first and then hands the path to
 * `read_log_tail`, which picks the gzip or the plain reader. Both readers feed a `Tail`, so memory
 * use depends on the bytes to keep and not on the size of the log.
 */
#include "game/instance/log_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fmt/format.h>

#include "base/unique_fd.h"
#include "core/util/fs.h"
#include "core/util/time.h"
#include "core/util/utf8.h"
#include "game/instance/instance_config.h"
#include "game/logs/compressed_log.h"
#include "game/logs/xml_log_text.h"
#include "game/state/game.h"

namespace varu::game::log_files {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kConsole = "varu-console.log";
constexpr std::size_t kChunk = 65536;

struct Candidate {
  std::string file;
  fs::path path;
};

// The time is kept beside the entry in full precision, because the entry's own stamp is a text
// made from whole milliseconds.
struct Listed {
  LogFileEntry entry;
  std::int64_t secs = 0;
  long nanos = 0;
};

// Adds the candidate when it is a regular file (links followed).
void add_log_entry(const Candidate& c, std::vector<Listed>& out) {
  struct stat st {};
  // A file that is missing or can't be examined is left out silently, which lets `list_logs`
  // propose its fixed names without checking them.
  if (::stat(c.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  // Times before 1970 become 0, as the cast to unsigned would make them huge. Otherwise 5 s and
  // 250,000,000 ns give 5250 ms.
  const std::uint64_t ms = st.st_mtim.tv_sec < 0 ? 0
                                                : static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
                                                      static_cast<std::uint64_t>(st.st_mtim.tv_nsec / 1000000);
  std::string stamp = core::rfc3339_from_unix_ms(ms);
  out.push_back({{c.file, static_cast<std::uint64_t>(st.st_size), std::move(stamp)}, st.st_mtim.tv_sec,
                 st.st_mtim.tv_nsec});
}

// The names of a folder's entries in listing order, "." and ".." left out.
std::vector<std::string> entry_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : core::list_folder(folder).entries)
    names.push_back(entry.path().filename().string());
  return names;
}

core::CoreError not_a_log(std::string_view file) {
  return core::CoreError::invalid_input(fmt::format("\"{}\" isn't a log file of this instance.", file));
}

// The kept bytes cut at the front without the marker: from the first whole
// character on.
std::string plain_tail_text(std::string_view kept, bool cut) {
  // A UTF-8 character has at most three bytes after its first, hence the bound. When the cut falls
  // after the first byte of E2 80 A6, the bytes 80 and A6 are dropped.
  if (cut)
    for (int i = 0; i < 3 && !kept.empty() && (static_cast<unsigned char>(kept.front()) & 0xC0) == 0x80; ++i)
      kept.remove_prefix(1);
  return core::utf8_lossy(kept);
}

// Keeps the last `keep` bytes of what it is given, in steps of at most one
// chunk over the bound.
class Tail {
 public:
  // Only a reference to `how` is kept, so it must outlive the `Tail`.
  explicit Tail(const TailRead& how) : how_(how) {}
  void add(std::string_view bytes) {
    buf_.append(bytes);
    // Waiting for a whole chunk of excess means each trim here removes more than 65,536 bytes, so
    // the kept bytes aren't moved for every small addition.
    if (buf_.size() > how_.keep + kChunk) trim();
  }
  // `cut_before` reports bytes the caller skipped before the first `add`, which the `Tail` can't
  // know of.
  std::string finish(bool cut_before) {
    trim();
    const bool cut = cut_ || cut_before;
    return how_.marker ? tail_text(buf_, cut) : plain_tail_text(buf_, cut);
  }

 private:
  void trim() {
    if (buf_.size() <= how_.keep) return;
    buf_.erase(0, buf_.size() - how_.keep);
    cut_ = true;
  }
  const TailRead& how_;
  std::string buf_;
  bool cut_ = false;
};

core::Result<std::string> read_gz_tail(base::UniqueFd fd, const fs::path& path, const TailRead& how) {
  const std::uint64_t cap = how.inflate_cap;
  gzFile gz = ::gzdopen(fd.get(), "rb");
  // The descriptor still belongs to `fd` on this path and is closed by it.
  if (!gz) return core::fail(core::CoreError::io_other(path, "couldn't open the gzip stream"));
  fd.release();  // zlib owns it now: gzclose closes it
  Tail tail(how);
  std::string chunk(kChunk, '\0');
  std::uint64_t inflated = 0;
  for (;;) {
    // Tested before each read, so a stream that inflates to exactly the cap also ends here with
    // the marker.
    if (inflated >= cap) {
      ::gzclose(gz);
      // The marker is a line of its own, also after a line cut at the cap.
      std::string text = tail.finish(false);
      if (!text.empty() && text.back() != '\n') text += '\n';
      return text + logs::inflate_cap_marker(cap);
    }
    // The last read shrinks to what the cap leaves: with a cap of 100,000 the reads ask for at
    // most 65,536 and then 34,464 bytes.
    const auto want = static_cast<unsigned>(std::min<std::uint64_t>(chunk.size(), cap - inflated));
    const int n = ::gzread(gz, chunk.data(), want);
    if (n < 0) {
      int err = 0;
      // The message belongs to the stream, so it is copied before `gzclose` frees it.
      std::string text = ::gzerror(gz, &err);
      ::gzclose(gz);
      return core::fail(core::CoreError::io_other(path, text));
    }
    if (n == 0) break;
    // zlib passes a file that isn't gzip through as it is; such a file is
    // as damaged as a broken stream.
    if (::gzdirect(gz)) {
      ::gzclose(gz);
      return core::fail(core::CoreError::io_other(path, "not in gzip format"));
    }
    tail.add(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
    inflated += static_cast<std::uint64_t>(n);
  }
  // A stream cut short ends like a whole one; only the stream's state tells.
  int err = Z_OK;
  std::string text = ::gzerror(gz, &err);
  ::gzclose(gz);
  if (err != Z_OK) return core::fail(core::CoreError::io_other(path, text));
  // The stream was read from its start, so only what the `Tail` itself trimmed counts as cut.
  return tail.finish(false);
}

core::Result<std::string> read_plain_tail(const base::UniqueFd& file, const fs::path& path, const TailRead& how) {
  const int fd = file.get();
  struct stat st {};
  if (::fstat(fd, &st) != 0) return core::fail(core::CoreError::io_errno(path, errno));
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  // Starts where the wanted end begins: with 5000 bytes and 1000 to keep, at 4000. A file no
  // larger than `keep` is read from 0.
  off_t offset = size > how.keep ? static_cast<off_t>(size - how.keep) : 0;
  Tail tail(how);
  std::string chunk(kChunk, '\0');
  // Reads to the end of the file and not to `size`, so lines a running game appends meanwhile are
  // included; the `Tail` then trims the excess.
  for (;;) {
    const ssize_t n = ::pread(fd, chunk.data(), chunk.size(), offset);
    if (n < 0) {
      // An interrupted read is repeated at the same offset, as `offset` moves only after success.
      if (errno == EINTR) continue;
      return core::fail(core::CoreError::io_errno(path, errno));
    }
    if (n == 0) break;
    offset += n;
    tail.add(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
  }
  return tail.finish(size > how.keep);
}

}  // namespace

core::Result<std::vector<LogFileEntry>> list_logs(const core::Paths& paths, std::string_view instance_id) {
  const fs::path own_logs = paths.instance_dir(instance_id) / "logs";
  const fs::path game_dir = instance_game_dir(paths, instance_id);
  std::vector<Candidate> candidates;
  for (std::string_view fixed : {kConsole, std::string_view("pre-launch.log"), std::string_view("post-exit.log")})
    candidates.push_back({std::string(fixed), own_logs / fixed});
  for (const auto& name : entry_names(game_dir / "logs"))
    if (name.ends_with(".log") || name.ends_with(".log.gz") || name.ends_with(".txt"))
      candidates.push_back({fmt::format("{}/{}", "logs", name), game_dir / "logs" / name});
  for (const auto& name : entry_names(game_dir / "crash-reports"))
    if (name.ends_with(".txt"))
      candidates.push_back({fmt::format("{}/{}", "crash-reports", name), game_dir / "crash-reports" / name});
  for (const auto& name : entry_names(game_dir))
    if (name.starts_with("hs_err_pid") && name.ends_with(".log")) candidates.push_back({name, game_dir / name});

  std::vector<Listed> listed;
  for (const auto& c : candidates) add_log_entry(c, listed);
  // Newest first. The sort is stable, so files with equal times stay in the order they were
  // collected, the fixed names ahead of the game's.
  std::stable_sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) {
    if (a.secs != b.secs) return a.secs > b.secs;
    return a.nanos > b.nanos;
  });
  std::vector<LogFileEntry> out;
  out.reserve(listed.size());
  for (auto& l : listed) out.push_back(std::move(l.entry));
  return out;
}

// Checks only the form of the name; whether the file exists shows when it is opened.
core::Result<fs::path> log_file_path(const core::Paths& paths, std::string_view instance_id, std::string_view name) {
  const fs::path game_dir = instance_game_dir(paths, instance_id);
  // These names lie in the instance's own `logs` folder, while "logs/" before a name means the one
  // in the game folder.
  if (name == kConsole || name == "pre-launch.log" || name == "post-exit.log")
    return paths.instance_dir(instance_id) / "logs" / std::string(name);
  fs::path folder;
  std::string_view file = name;
  if (const auto slash = name.find('/'); slash != std::string_view::npos) {
    const std::string_view head = name.substr(0, slash);
    // Just these two folders are accepted, so "mods/a.log" is refused.
    if (head != "logs" && head != "crash-reports") return core::fail(not_a_log(name));
    folder = game_dir / std::string(head);
    file = name.substr(slash + 1);
  } else {
    if (!name.starts_with("hs_err_pid") || !name.ends_with(".log")) return core::fail(not_a_log(name));
    folder = game_dir;
  }
  // The length 3 is given because the set begins with a NUL, which would otherwise end the literal
  // at once. A further slash or a leading dot is refused, so neither "logs/a/b" nor "logs/.."
  // leads out of the folder.
  if (file.empty() || file.starts_with('.') || file.find_first_of(std::string_view("\0/\\", 3)) != std::string_view::npos)
    return core::fail(not_a_log(name));
  return folder / std::string(file);
}

std::string tail_text(std::string_view kept, bool cut) {
  if (!cut) return core::utf8_lossy(kept);
  // The first kept line is probably a fragment, so it goes: "lf line\nnext\n" leaves "next\n"
  // after the marker. Without a line break the whole text stays.
  if (const auto nl = kept.find('\n'); nl != std::string_view::npos) kept.remove_prefix(nl + 1);
  return "[\u2026 earlier lines not shown \u2026]\n" + core::utf8_lossy(kept);
}

core::Result<std::string> read_log_tail(const fs::path& path, const TailRead& how) {
  base::UniqueFd fd = VARU_TRY(core::open_regular_file(path));
  // The gzip reader takes over the descriptor, while the plain one borrows it and leaves closing
  // it to this function.
  std::string text =
      VARU_TRY(path.extension() == ".gz" ? read_gz_tail(std::move(fd), path, how) : read_plain_tail(fd, path, how));
  // Rendering comes after the cut, so it sees only the kept end of the log and the marker lines.
  if (how.render) return logs::render_console_log(text);
  return text;
}

core::Result<std::string> read_console_log(const Game& game, std::string_view instance_id, std::string_view name) {
  fs::path path = VARU_TRY(log_file_path(game.paths(), instance_id, name));
  const bool render = name == kConsole;
  auto text = read_log_tail(path, {.render = render});
  if (!text) {
    const auto* io = text.error().get<core::IoError>();
    // Only a missing file at exactly this path becomes `not_found`; a refused name has already
    // returned, and other errors pass through as they are.
    if (io && io->path == path && io->source.code == std::errc::no_such_file_or_directory)
      return core::fail(core::CoreError::not_found("This log file"));
  }
  return text;
}

nlohmann::ordered_json log_files_json(const std::vector<LogFileEntry>& files) {
  // Set up as an array from the start, so an empty list is written as `[]` and not as `null`.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& f : files)
    out.push_back(
        nlohmann::ordered_json{{"file", f.file}, {"sizeBytes", f.size_bytes}, {"modifiedAt", f.modified_at}});
  return out;
}

}  // namespace varu::game::log_files
