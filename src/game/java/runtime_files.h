// Turning a Mojang runtime's file manifest into files on disk, in two
// blocking steps with the caller's download batch between them:
// `plan_runtime_files` checks every path, keeps files already present and
// lists what must be downloaded; `unpack_runtime` then creates the folders,
// decodes the LZMA downloads on up to four worker threads, makes the links,
// writes the marker last and moves the finished folder into place.
//
// A fresh install is assembled in its staging folder and renamed into place;
// a repair works in place on the installed folder, with every present file's
// SHA-1 checked, so only damaged files are fetched again and a running game
// keeps the files it has open (each file is replaced by a rename).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/download/item.h"
#include "core/error.h"
#include "game/java/lzma.h"
#include "game/java/runtime_manifest.h"
#include "game/java/runtime_store.h"

namespace varu::game::java {

struct LinkEntry {
  std::filesystem::path path;
  std::string target;  // stored in the link as it is
  bool operator==(const LinkEntry&) const = default;
};

struct RuntimeUnpackJob {
  std::filesystem::path folder;   // where the runtime ends up
  std::filesystem::path staging;  // where files are written (== folder when in_place)
  std::vector<std::filesystem::path> dirs;
  std::vector<UnpackEntry> unpacks;
  std::vector<LinkEntry> links;
  RuntimeMarker marker;
  bool in_place = false;
};

struct RuntimeFilesPlan {
  std::vector<core::DownloadItem> downloads;  // in path order, each with its SHA-1
  RuntimeUnpackJob job;
};

// Walks the manifest in path order. Every path must be a safe relative path
// (else `InvalidInput` "Unsafe path ..."); a needed file's SHA-1 must be 40
// hex digits. With `verify`, a present file must also match its SHA-1, and a
// plain file that will be downloaded again is deleted first.
core::Result<RuntimeFilesPlan> plan_runtime_files(const RuntimeManifest& manifest, RuntimeUnpackJob job, bool verify);

// Decodes one run of LZMA files, stopping at its first failure.
using LzmaUnpacker = std::function<core::Status(std::span<const UnpackEntry>)>;

// Carries out a planned job whose downloads are in place; gives
// `<folder>/bin/java`. A link target that is absolute or leads out of the
// runtime folder is refused with `InvalidData`.
core::Result<std::filesystem::path> unpack_runtime(const RuntimeUnpackJob& job,
                                                   const LzmaUnpacker& unpack_lzma = unpack_lzma_files);

// How many decoding threads and entries per thread: up to 4 threads (2 when
// the processor count is unknown), consecutive runs of ceil(n / threads).
std::vector<std::span<const UnpackEntry>> unpack_runs(std::span<const UnpackEntry> entries, unsigned processors);

}  // namespace varu::game::java
