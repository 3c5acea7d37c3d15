// The file token store (`secrets.json`, mode 0600, every record in one JSON
// object) and the choice of the process's store.
#pragma once

#include <filesystem>
#include <map>
#include <memory>

#include "auth/secrets/mod.h"
#include "base/thread_annotations.h"

namespace varu::auth {

class FileStore final : public SecretStore {
 public:
  explicit FileStore(std::filesystem::path path) : path_(std::move(path)) {}

  Kind kind() const override { return Kind::File; }
  core::Result<std::optional<Secrets>> load(const std::string& id) override;
  core::Status save(const std::string& id, const Secrets& record) override;
  core::Status remove(const std::string& id) override;
  core::Status forget_key() override { return {}; }

  struct Contents {
    std::map<std::string, Secrets> records;
    bool damaged = false;  // the file is there but doesn't read
  };
  // Every record of the file; a damaged file reads as empty with a warning.
  // (The file is replaced whole, so a read needs no lock.)
  core::Result<Contents> read_all();
  // Moves every record into `target`, then removes the file.
  core::Status migrate_into(SecretStore& target);

  const std::filesystem::path& path() const { return path_; }

 private:
  // Replaces the file with `records` (removes it when there are none).
  core::Status write_all(const std::map<std::string, Secrets>& records) VARU_REQUIRES(lock_);
  // Moves a damaged file aside before anything replaces it.
  core::Status set_aside() VARU_REQUIRES(lock_);

  std::filesystem::path path_;
  // Serialises the read-change-write of the file.
  base::Mutex lock_;
};

// The store of the process, chosen by VARU_SECRET_STORE ("memory", "file",
// else the keychain when it works, with secrets.json as the fallback).
// Never fails.
std::shared_ptr<SecretStore> open_secret_store(const std::filesystem::path& data_dir);

}  // namespace varu::auth
