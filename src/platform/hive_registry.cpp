/*
 * Serves the registry interface from one hive file. Reads answer from snapshot_, which is the file
 * OpenKey parsed or the one the last change wrote. Every write goes through Change, which locks,
 * rereads, edits and atomically replaces the file. A key must be opened first, or CurrentKey
 * throws.
 */
#include "platform/hive_registry.h"

#include <system_error>

#include "platform/file_io.h"

namespace gl::platform {
namespace {
constexpr size_t kMaxHiveBytes = 64u << 20;
}  // namespace

THiveRegistry::THiveRegistry(std::filesystem::path file) : file_(std::move(file)) {}

TRegFile THiveRegistry::Load() const {
  const auto bytes = ReadWholeFile(file_, kMaxHiveBytes);
  return TRegFile::Parse(bytes ? *bytes : std::string(), file_.string());
}

void THiveRegistry::Change(const std::function<void(TRegFile&)>& edit) {
  // A hive reached through a symbolic link is replaced where the link points.
  std::error_code ec;
  std::filesystem::path target = file_;
  // weakly_canonical accepts a missing target; when it fails, the link path itself is kept.
  if (std::filesystem::is_symlink(file_, ec)) {
    auto resolved = std::filesystem::weakly_canonical(file_, ec);
    if (!ec) target = resolved;
  }
  if (target.has_parent_path()) {
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) throw ERegistryError(target.parent_path().string() + ": cannot create: " + ec.message());
  }
  // The lock sits beside the resolved target, so writers through a link and writers without one
  // share it. The file is reread under the lock so that no concurrent edit is lost.
  TFileLock lock(target.string() + ".lock");
  const auto bytes = ReadWholeFile(target, kMaxHiveBytes);
  // Error messages keep the path the caller gave, not the resolved one.
  TRegFile hive = TRegFile::Parse(bytes ? *bytes : std::string(), file_.string());
  edit(hive);
  ReplaceFileAtomically(target, hive.Serialize());
  // After the write, reads see the hive as written, including other writers' changes that were
  // reread.
  snapshot_ = std::move(hive);
}

bool THiveRegistry::OpenKey(const std::string& key, bool canCreate) {
  key_.reset();
  // Reloads on every OpenKey, so each opened key starts from the file as it is now.
  snapshot_ = Load();
  if (!snapshot_.HasKey(key)) {
    if (!canCreate) return false;
    try {
      Change([&](TRegFile& hive) { hive.AddKey(key); });
    } catch (const ERegistryError&) {
      return false;  // as a registry refuses to create a key it may not write
    }
  }
  key_ = key;
  return true;
}

void THiveRegistry::CloseKey() { key_.reset(); }

const std::string& THiveRegistry::CurrentKey() const {
  if (!key_) throw ERegistryError("no registry key is open");
  return *key_;
}

bool THiveRegistry::ValueExists(const std::string& name) {
  return snapshot_.Value(CurrentKey(), name).has_value();
}

std::string THiveRegistry::ReadString(const std::string& name) {
  const auto v = snapshot_.Value(CurrentKey(), name);
  // A missing string reads as empty, while ReadInteger throws for a missing value.
  if (!v) return {};
  if (v->kind != TRegValueKind::kString && v->kind != TRegValueKind::kExpandString) {
    throw ERegistryError("Invalid data type for '" + name + "'");
  }
  return v->text;
}

int32_t THiveRegistry::ReadInteger(const std::string& name) {
  const auto v = snapshot_.Value(CurrentKey(), name);
  if (!v) throw ERegistryError("Failed to get data for '" + name + "'");
  if (v->kind != TRegValueKind::kDword) throw ERegistryError("Invalid data type for '" + name + "'");
  // The unsigned dword is reinterpreted as signed, so 0xFFFFFFFF reads as -1.
  return static_cast<int32_t>(v->dword);
}

void THiveRegistry::WriteString(const std::string& name, const std::string& value) {
  const std::string key = CurrentKey();
  Change([&](TRegFile& hive) {
    hive.AddKey(key);  // recreate a key removed since it was opened
    hive.SetValue(key, name, TRegValue{TRegValueKind::kString, value, 0});
  });
}

void THiveRegistry::WriteInteger(const std::string& name, int32_t value) {
  const std::string key = CurrentKey();
  Change([&](TRegFile& hive) {
    hive.AddKey(key);
    hive.SetValue(key, name, TRegValue{TRegValueKind::kDword, {}, static_cast<uint32_t>(value)});
  });
}

}  // namespace gl::platform
