/*
 * Answers the questions by testing the type bits of a single `stat` (link followed) or `lstat`
 * (link itself) result.
 */
#include "core/util/file_kind.h"

#include <sys/stat.h>

namespace varu::core {

namespace {

mode_t mode_followed(const std::filesystem::path& path) {
  struct stat st {};
  // A failed call gives mode 0, which matches neither `S_ISDIR` nor `S_ISREG`, so both questions
  // come out false.
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

mode_t own_mode(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

}  // namespace

bool is_folder_followed(const std::filesystem::path& path) { return S_ISDIR(mode_followed(path)); }

bool is_regular_file_followed(const std::filesystem::path& path) { return S_ISREG(mode_followed(path)); }

bool is_own_folder(const std::filesystem::path& path) { return S_ISDIR(own_mode(path)); }

bool is_own_regular_file(const std::filesystem::path& path) { return S_ISREG(own_mode(path)); }

}  // namespace varu::core
