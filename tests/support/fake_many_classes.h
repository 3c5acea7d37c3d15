// A fake game that loads many classes at start, for class-data-sharing
// tests and benchmarks: `count` small classes C0..C<count-1> and a main
// class `ManyMain` that loads and initialises each of them, prints
// "loaded <count>" and exits with code 0. Compiled with the system JDK 17
// into a jar in `folder`.
#pragma once

#include <filesystem>
#include <optional>

namespace varu::testing {

// The jar, or nothing when no JDK is installed or compiling failed.
std::optional<std::filesystem::path> build_many_classes_jar(const std::filesystem::path& folder, int count);

inline constexpr const char* kManyClassesMain = "ManyMain";

}  // namespace varu::testing
