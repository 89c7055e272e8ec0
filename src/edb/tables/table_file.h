// The narrow file seam of the table engine: the table files (".dat", ".idx",
// ".bif", ".bdf") are reached only through TTableFile, and opened, deleted,
// renamed and tested through TTableStore. The shapes follow the engine's file
// abstraction (a byte-stream file with read, write, size and flush; a store
// with open, delete, rename and exists), so a store of any kind can be bound
// behind them.
//
// ReadBuffer/WriteBuffer raise the messages the file layer raises for short
// transfers ("TAbstractFile.ReadBuffer - Stream read error",
// "TAbstractFile.WriteBuffer - Stream write error").
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace gl::edb {

class TTableFile {
 public:
  virtual ~TTableFile() = default;
  virtual int64_t Size() = 0;
  virtual void SetSize(int64_t size) = 0;
  // Bytes read (fewer at the end of the file).
  virtual size_t ReadAt(int64_t offset, uint8_t* buf, size_t n) = 0;
  // Bytes written.
  virtual size_t WriteAt(int64_t offset, const uint8_t* buf, size_t n) = 0;
  virtual void Flush() = 0;
  // True when the file could only be opened read-only.
  virtual bool ReadOnly() const = 0;
  // True when a failed change of the file is rolled back (its store keeps a
  // rollback journal), so that the file is then behind what its user holds.
  virtual bool RollsBack() const { return false; }
  virtual const std::string& Name() const = 0;

  // Exactly n bytes or the file layer's read error.
  void ReadBuffer(int64_t offset, uint8_t* buf, size_t n);
  void WriteBuffer(int64_t offset, const uint8_t* buf, size_t n);
};

class TTableStore {
 public:
  virtual ~TTableStore() = default;
  // Opens (or with `create` creates or empties) a file; raises on failure.
  virtual std::unique_ptr<TTableFile> OpenFile(const std::string& name, bool create, bool readOnly,
                                               bool exclusive) = 0;
  virtual bool DeleteFile(const std::string& name) = 0;
  virtual bool RenameFile(const std::string& oldName, const std::string& newName) = 0;
  virtual bool FileExists(const std::string& name) = 0;
};

// A store held in memory. File contents live in the store until deleted, so a
// table can be closed and opened again. Names compare without regard to ASCII
// case. Tests may mark files read-only and make writes fail after a budget.
class TMemoryTableStore : public TTableStore {
 public:
  std::unique_ptr<TTableFile> OpenFile(const std::string& name, bool create, bool readOnly,
                                       bool exclusive) override;
  bool DeleteFile(const std::string& name) override;
  bool RenameFile(const std::string& oldName, const std::string& newName) override;
  bool FileExists(const std::string& name) override;

  // Direct access to a file's bytes (created empty when missing).
  std::vector<uint8_t>& Bytes(const std::string& name);
  // Files opened from now on report read-only (as a write-protected file would).
  void SetForceReadOnly(bool value) { forceReadOnly_ = value; }
  // Writes fail once this many more bytes have been written; -1 = never.
  void SetWriteBudget(int64_t bytes) { writeBudget_ = bytes; }
  int64_t& WriteBudget() { return writeBudget_; }

 private:
  static std::string Key(std::string_view name);
  std::map<std::string, std::shared_ptr<std::vector<uint8_t>>> files_;
  bool forceReadOnly_ = false;
  int64_t writeBudget_ = -1;
};

}  // namespace gl::edb
