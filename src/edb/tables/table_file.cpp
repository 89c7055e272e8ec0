/*
 * Gives TTableFile its exact-length read and write helpers and implements the in-memory store.
 * Each file's bytes live in a shared vector held in the store's map, so every handle opened on a
 * name sees the same contents, and those contents remain after all handles are gone. Every handle
 * of one store refers to the store's single write budget, so a test can make a write fail partway
 * through on any file.
 */
#include "edb/tables/table_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace gl::edb {

void TTableFile::ReadBuffer(int64_t offset, uint8_t* buf, size_t n) {
  // A zero-length transfer succeeds at any offset; otherwise any short count from ReadAt raises.
  if (n == 0) return;
  if (offset < 0 || ReadAt(offset, buf, n) != n) throw std::runtime_error("TAbstractFile.ReadBuffer - Stream read error");
}

void TTableFile::WriteBuffer(int64_t offset, const uint8_t* buf, size_t n) {
  if (n == 0) return;
  if (offset < 0 || WriteAt(offset, buf, n) != n) throw std::runtime_error("TAbstractFile.WriteBuffer - Stream write error");
}

namespace {

class TMemoryTableFile : public TTableFile {
 public:
  TMemoryTableFile(std::string name, std::shared_ptr<std::vector<uint8_t>> bytes, bool readOnly, int64_t& budget)
      : name_(std::move(name)), bytes_(std::move(bytes)), readOnly_(readOnly), budget_(budget) {}

  int64_t Size() override { return static_cast<int64_t>(bytes_->size()); }
  void SetSize(int64_t size) override {
    if (readOnly_) throw std::runtime_error("Cannot set the size of read-only file \"" + name_ + "\"");
    bytes_->resize(static_cast<size_t>(std::max<int64_t>(0, size)));
  }
  size_t ReadAt(int64_t offset, uint8_t* buf, size_t n) override {
    if (offset < 0 || offset >= Size()) return 0;
    const size_t count = std::min(n, bytes_->size() - static_cast<size_t>(offset));
    std::memcpy(buf, bytes_->data() + offset, count);
    return count;
  }
  size_t WriteAt(int64_t offset, const uint8_t* buf, size_t n) override {
    if (readOnly_ || offset < 0) return 0;
    size_t count = n;
    if (budget_ >= 0) {
      // With a budget of 10, a 16-byte write stores 10 bytes, returns 10 and leaves the budget at
      // 0, so WriteBuffer raises and later writes store nothing.
      count = static_cast<size_t>(std::min<int64_t>(budget_, static_cast<int64_t>(n)));
      budget_ -= static_cast<int64_t>(count);
    }
    const size_t end = static_cast<size_t>(offset) + count;
    // Writing past the end grows the vector, and any gap is zero-filled.
    if (end > bytes_->size()) bytes_->resize(end);
    std::memcpy(bytes_->data() + offset, buf, count);
    return count;
  }
  void Flush() override {}
  bool ReadOnly() const override { return readOnly_; }
  const std::string& Name() const override { return name_; }

 private:
  std::string name_;
  std::shared_ptr<std::vector<uint8_t>> bytes_;
  bool readOnly_;
  int64_t& budget_;
};

}  // namespace

std::string TMemoryTableStore::Key(std::string_view name) {
  std::string key(name);
  // Only ASCII letters are folded, so names that differ in the case of other characters stay
  // distinct.
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

std::unique_ptr<TTableFile> TMemoryTableStore::OpenFile(const std::string& name, bool create, bool readOnly, bool) {
  auto it = files_.find(Key(name));
  if (it == files_.end()) {
    if (!create) throw std::runtime_error("Cannot open file \"" + name + "\"");
    it = files_.emplace(Key(name), std::make_shared<std::vector<uint8_t>>()).first;
  } else if (create) {
    // Creating over an existing name empties the shared vector, and every handle already open on
    // it sees the emptied contents.
    it->second->clear();
  }
  // Read-only is fixed at open time, from either the caller's flag or the store's force flag; the
  // exclusive flag is ignored.
  return std::make_unique<TMemoryTableFile>(name, it->second, readOnly || forceReadOnly_, writeBudget_);
}

bool TMemoryTableStore::DeleteFile(const std::string& name) { return files_.erase(Key(name)) > 0; }

bool TMemoryTableStore::RenameFile(const std::string& oldName, const std::string& newName) {
  auto it = files_.find(Key(oldName));
  // A rename onto an existing name fails, including one that differs from the old name only in
  // ASCII case.
  if (it == files_.end() || files_.count(Key(newName))) return false;
  auto bytes = it->second;
  files_.erase(it);
  files_.emplace(Key(newName), std::move(bytes));
  return true;
}

bool TMemoryTableStore::FileExists(const std::string& name) { return files_.count(Key(name)) > 0; }

std::vector<uint8_t>& TMemoryTableStore::Bytes(const std::string& name) {
  auto& slot = files_[Key(name)];
  if (!slot) slot = std::make_shared<std::vector<uint8_t>>();
  return *slot;
}

}  // namespace gl::edb
