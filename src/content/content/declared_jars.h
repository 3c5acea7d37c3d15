// The jars kept for the declaration reader in the declaration folder's
// "jars": one process-wide guard over them. Whoever downloads a jar into the
// folder or reads one from it holds the guard shared for that time; the
// folder is removed only under the guard held exclusively, taken without
// waiting, so a removal never pulls a jar from under a reader.
#pragma once

#include <filesystem>

namespace varu::content {

// A shared hold of the guard; waits only while a removal runs. Released by
// its destruction, on any thread.
class DeclaredJarsHold {
 public:
  DeclaredJarsHold();
  ~DeclaredJarsHold();
  DeclaredJarsHold(DeclaredJarsHold&& other) noexcept;
  DeclaredJarsHold& operator=(DeclaredJarsHold&&) = delete;
  DeclaredJarsHold(const DeclaredJarsHold&) = delete;
  DeclaredJarsHold& operator=(const DeclaredJarsHold&) = delete;

  // Lets go of the hold now (the destruction then does nothing).
  void release();

 private:
  bool held_ = false;
};

// Removes "jars" in the declaration folder (failures ignored) when nobody
// holds the guard; otherwise leaves it for the next removal with a debug
// line. True when it ran. A caller lets go of its own hold first.
bool remove_declared_jars(const std::filesystem::path& declaration_folder);

}  // namespace varu::content
