// TRegistry over a hive file (reg_file.h).
//
// OpenKey reads the file; reads answer from what it read. Every change locks
// the hive (flock on "<file>.lock" beside it), reads the file again, applies
// the change, writes a temporary file in the same folder, syncs it and renames
// it over the hive, so readers see the old or the new file, never a mix, and
// concurrent writers do not lose each other's changes. A missing hive is
// created (UTF-8) together with its folder on the first change.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/reg_file.h"
#include "platform/registry.h"

namespace gl::platform {

class THiveRegistry : public TRegistry {
 public:
  explicit THiveRegistry(std::filesystem::path file);

  bool OpenKey(const std::string& key, bool canCreate) override;
  void CloseKey() override;
  bool ValueExists(const std::string& name) override;
  std::string ReadString(const std::string& name) override;
  int32_t ReadInteger(const std::string& name) override;
  void WriteString(const std::string& name, const std::string& value) override;
  void WriteInteger(const std::string& name, int32_t value) override;

  const std::filesystem::path& file() const { return file_; }

 private:
  TRegFile Load() const;
  void Change(const std::function<void(TRegFile&)>& edit);
  const std::string& CurrentKey() const;

  std::filesystem::path file_;
  std::optional<std::string> key_;
  TRegFile snapshot_;
};

}  // namespace gl::platform
