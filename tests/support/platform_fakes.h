// In-memory stand-ins for the platform services, for tests of the code that
// uses them: a registry held in maps, a process service that records the
// names it was asked to end, and a window lookup over a set of titles.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/processes.h"
#include "platform/reg_file.h"
#include "platform/registry.h"
#include "platform/window_lookup.h"

namespace gl::platform {

class TMemoryRegistry : public TRegistry {
 public:
  // Set-up of the content, without opening a key.
  void AddKey(const std::string& key) { keys_[Lower(key)]; }
  void SetValue(const std::string& key, const std::string& name, TRegValue value) {
    keys_[Lower(key)][Lower(name)] = std::move(value);
  }
  void SetString(const std::string& key, const std::string& name, const std::string& text) {
    SetValue(key, name, TRegValue{TRegValueKind::kString, text, 0});
  }
  void SetInteger(const std::string& key, const std::string& name, int32_t n) {
    SetValue(key, name, TRegValue{TRegValueKind::kDword, {}, static_cast<uint32_t>(n)});
  }
  bool HasKey(const std::string& key) const { return keys_.count(Lower(key)) != 0; }

  // Behaviour switches: a hive that may not be written (keys are not
  // created, writes throw) and one that cannot be read (OpenKey throws).
  bool readOnly = false;
  bool unreadable = false;
  // Keys opened, in order, as given.
  std::vector<std::string> opened;

  bool OpenKey(const std::string& key, bool canCreate) override {
    if (unreadable) throw ERegistryError("registry.reg line 1: not a registry file");
    opened.push_back(key);
    current_ = nullptr;
    auto it = keys_.find(Lower(key));
    if (it == keys_.end()) {
      if (!canCreate || readOnly) return false;
      it = keys_.emplace(Lower(key), Values{}).first;
    }
    current_ = &it->second;
    return true;
  }
  void CloseKey() override { current_ = nullptr; }
  bool ValueExists(const std::string& name) override { return Open().count(Lower(name)) != 0; }
  std::string ReadString(const std::string& name) override {
    auto it = Open().find(Lower(name));
    if (it == Open().end()) return {};
    if (it->second.kind != TRegValueKind::kString && it->second.kind != TRegValueKind::kExpandString) {
      throw ERegistryError("Invalid data type for '" + name + "'");
    }
    return it->second.text;
  }
  int32_t ReadInteger(const std::string& name) override {
    auto it = Open().find(Lower(name));
    if (it == Open().end()) throw ERegistryError("Failed to get data for '" + name + "'");
    if (it->second.kind != TRegValueKind::kDword) throw ERegistryError("Invalid data type for '" + name + "'");
    return static_cast<int32_t>(it->second.dword);
  }
  void WriteString(const std::string& name, const std::string& value) override {
    Writable()[Lower(name)] = TRegValue{TRegValueKind::kString, value, 0};
  }
  void WriteInteger(const std::string& name, int32_t value) override {
    Writable()[Lower(name)] = TRegValue{TRegValueKind::kDword, {}, static_cast<uint32_t>(value)};
  }

 private:
  using Values = std::map<std::string, TRegValue>;
  static std::string Lower(std::string s) {
    for (char& c : s) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
  }
  Values& Open() {
    if (!current_) throw ERegistryError("no registry key is open");
    return *current_;
  }
  Values& Writable() {
    if (readOnly) throw ERegistryError("registry.reg: read-only");
    return Open();
  }
  std::map<std::string, Values> keys_;
  Values* current_ = nullptr;
};

class TRecordingProcesses : public TProcesses {
 public:
  std::vector<std::string> terminated;
  void TerminateByName(const std::string& exeName) override { terminated.push_back(exeName); }
};

class TFakeWindowLookup : public TWindowLookup {
 public:
  std::set<std::string> titles;    // the windows that exist
  std::vector<std::string> asked;  // titles looked for, in order
  bool TopLevelWindowExists(const std::string& title) override {
    asked.push_back(title);
    return titles.count(title) != 0;
  }
};

}  // namespace gl::platform
