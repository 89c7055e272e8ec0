// Binds the table engine's file seam (TTableFile, TTableStore) to the real
// stores of the container library: a disk folder, memory, temporary files or
// the single-file container. Positions and sizes of TAbstractFile are 32-bit
// signed; a transfer that would reach past 2 GiB is refused with the file
// layer's message instead of wrapping around.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "edb/stores/plain_fs.h"
#include "edb/tables/table_file.h"

namespace gl::edb {

// A table file over an open TAbstractFile; closing returns it to its store.
class TStoreTableFile : public TTableFile {
 public:
  TStoreTableFile(TAbstractPlainFileSystem& store, TAbstractFile* file) : store_(store), file_(file) {}
  ~TStoreTableFile() override;
  int64_t Size() override;
  void SetSize(int64_t size) override;
  size_t ReadAt(int64_t offset, uint8_t* buf, size_t n) override;
  size_t WriteAt(int64_t offset, const uint8_t* buf, size_t n) override;
  void Flush() override { file_->Flush(); }
  bool ReadOnly() const override { return file_->ReadOnly(); }
  bool RollsBack() const override { return file_->Journalled(); }
  const std::string& Name() const override { return file_->FileName(); }

 private:
  TAbstractPlainFileSystem& store_;
  TAbstractFile* file_;
};

// A table store over one TAbstractPlainFileSystem.
class TPlainTableStore : public TTableStore {
 public:
  explicit TPlainTableStore(TAbstractPlainFileSystem& store) : store_(store) {}
  std::unique_ptr<TTableFile> OpenFile(const std::string& name, bool create, bool readOnly, bool exclusive) override;
  bool DeleteFile(const std::string& name) override { return store_.DeleteFile(name); }
  bool RenameFile(const std::string& oldName, const std::string& newName) override {
    return store_.RenameFile(oldName, newName);
  }
  bool FileExists(const std::string& name) override { return store_.FileExists(name); }
  TAbstractPlainFileSystem& Store() { return store_; }

 private:
  TAbstractPlainFileSystem& store_;
};

// The store of one table: its files go to the store of the table's current
// store mode, which the table manager decides when datasets connect. A table
// opened in memory whose file is not there yet (and is not being created) is
// first copied from the database's own store.
class TRoutedTableStore : public TTableStore {
 public:
  // `mode` answers the table's current store mode (TEdbStoreMode as int:
  // 0 database, 3 memory, 4 temporary); `storeFor` the store of a mode.
  TRoutedTableStore(std::function<int()> mode, std::function<TAbstractPlainFileSystem*(int)> storeFor)
      : mode_(std::move(mode)), storeFor_(std::move(storeFor)) {}
  std::unique_ptr<TTableFile> OpenFile(const std::string& name, bool create, bool readOnly, bool exclusive) override;
  bool DeleteFile(const std::string& name) override { return Current().DeleteFile(name); }
  bool RenameFile(const std::string& oldName, const std::string& newName) override {
    return Current().RenameFile(oldName, newName);
  }
  bool FileExists(const std::string& name) override;

 private:
  TAbstractPlainFileSystem& Current();
  std::function<int()> mode_;
  std::function<TAbstractPlainFileSystem*(int)> storeFor_;
};

}  // namespace gl::edb
