// src/edb/stores: the file abstraction the table engine writes through
// (abstract_file) and the stores that hold such files (this file): a disk
// folder, a container, memory, temporary files. Uses the container and core.
//
// The stores that hold the table engine's files (TAbstractPlainFileSystem):
// a disk directory, a container file, memory, and temporary disk files; and
// TPFSManager, the process-wide registry of open stores.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "edb/stores/abstract_file.h"
#include "edb/core/constants.h"
#include "edb/container/container_fs.h"

namespace gl::edb {

// Store modes as the database component names them; never renumbered.
enum class TStoreMode : uint8_t { Disk = 1, Container = 2, Memory = 3, Temporary = 4 };

class TAbstractPlainFileSystem {
 public:
  TAbstractPlainFileSystem(std::string name, TStoreMode mode) : name_(std::move(name)), mode_(mode) {}
  virtual ~TAbstractPlainFileSystem();
  TAbstractPlainFileSystem(const TAbstractPlainFileSystem&) = delete;
  TAbstractPlainFileSystem& operator=(const TAbstractPlainFileSystem&) = delete;

  virtual TAbstractFile* OpenFile(const std::string& name, bool create, bool readOnly, bool exclusive) = 0;
  virtual void CloseFile(TAbstractFile* file) = 0;
  virtual bool DeleteFile(const std::string& name) = 0;
  virtual bool RenameFile(const std::string& oldName, const std::string& newName) = 0;
  virtual bool FileExists(const std::string& name) = 0;
  virtual void GetFileNames(const std::string& extension, std::vector<std::string>& list) = 0;

  // The first open file of that name, compared without case.
  TAbstractFile* FindOpenFile(const std::string& name) const;
  const std::string& Name() const { return name_; }
  TStoreMode Mode() const { return mode_; }
  size_t OpenFileCount() const { return files_.size(); }

 protected:
  TAbstractFile* Adopt(std::unique_ptr<TAbstractFile> file);
  void Destroy(TAbstractFile* file);

  std::string name_;
  TStoreMode mode_;
  std::vector<std::unique_ptr<TAbstractFile>> files_;
};

class TDiskPlainFileSystem : public TAbstractPlainFileSystem {
 public:
  explicit TDiskPlainFileSystem(const std::string& directory, TStoreMode mode = TStoreMode::Disk);
  // The journal of a table's files: "<folder>/<table>-journal".
  std::string JournalPath(const std::string& fileName) const;
  TAbstractFile* OpenFile(const std::string& name, bool create, bool readOnly, bool exclusive) override;
  void CloseFile(TAbstractFile* file) override { Destroy(file); }
  bool DeleteFile(const std::string& name) override;
  bool RenameFile(const std::string& oldName, const std::string& newName) override;
  bool FileExists(const std::string& name) override;
  void GetFileNames(const std::string& extension, std::vector<std::string>& list) override;
  const std::string& Directory() const { return directory_; }

 protected:
  std::string directory_;  // ends with "/" when not empty
  // The journalled units of the tables with open files, by journal path.
  std::map<std::string, std::weak_ptr<TDiskTableUnit>> units_;
};

class TTemporaryPlainFileSystem : public TDiskPlainFileSystem {
 public:
  explicit TTemporaryPlainFileSystem(const std::string& directory) : TDiskPlainFileSystem(directory, TStoreMode::Temporary) {}
  TAbstractFile* OpenFile(const std::string& name, bool create, bool readOnly, bool exclusive) override;
  void CloseFile(TAbstractFile*) override {}
  bool DeleteFile(const std::string& name) override;
  bool RenameFile(const std::string& oldName, const std::string& newName) override;
};

class TMemoryPlainFileSystem : public TAbstractPlainFileSystem {
 public:
  explicit TMemoryPlainFileSystem(const std::string& name) : TAbstractPlainFileSystem(name, TStoreMode::Memory) {}
  TAbstractFile* OpenFile(const std::string& name, bool create, bool readOnly, bool exclusive) override;
  void CloseFile(TAbstractFile*) override {}
  bool DeleteFile(const std::string& name) override;
  bool RenameFile(const std::string& oldName, const std::string& newName) override;
  bool FileExists(const std::string& name) override { return FindOpenFile(name) != nullptr; }
  void GetFileNames(const std::string& extension, std::vector<std::string>& list) override;
};

class TCFSPlainFileSystem : public TAbstractPlainFileSystem {
 public:
  TCFSPlainFileSystem(const std::string& name, bool create, bool inMemory, bool readOnly, TDatabaseFileMode fileMode,
                      const std::string& password);
  ~TCFSPlainFileSystem() override;
  TAbstractFile* OpenFile(const std::string& name, bool create, bool readOnly, bool exclusive) override;
  void CloseFile(TAbstractFile* file) override { Destroy(file); }
  bool DeleteFile(const std::string& name) override { return container_->DeleteFile(name); }
  bool RenameFile(const std::string& oldName, const std::string& newName) override {
    return container_->RenameFile(oldName, newName);
  }
  bool FileExists(const std::string& name) override { return container_->FileExists(name); }
  void GetFileNames(const std::string& extension, std::vector<std::string>& list) override;
  bool ReadOnly() const { return readOnly_; }
  bool InMemory() const { return inMemory_; }
  TContainerFileSystem& Container() { return *container_; }

 private:
  bool readOnly_;
  bool inMemory_;
  std::unique_ptr<TContainerFileSystem> container_;
};

// Page size and extent page count of a file mode; 0 and 0 for other values.
void FileModeGeometry(TDatabaseFileMode mode, int32_t* pageSize, int32_t* extentPageCount);

class TPFSManager {
 public:
  static TPFSManager& Instance();

  // The open store of that name and mode, or a new one; nullptr when it
  // cannot be made (a missing container, a wrong password, ...).
  TAbstractPlainFileSystem* GetPFSHandle(const std::string& name, const std::string& password, TDatabaseFileMode fileMode,
                                         bool inMemory, bool& readOnly, TStoreMode storeMode);
  void ClosePFSHandle(const std::string& name);
  bool CreateDatabaseFile(const std::string& name, const std::string& password, TDatabaseFileMode fileMode, bool inMemory);
  // Destroys every store (process end; tests).
  void CloseAll();

  void Lock();
  void Unlock();
  int LockDepth() const { return depth_; }

 private:
  TPFSManager() = default;
  std::recursive_mutex mutex_;
  int depth_ = 0;
  std::vector<std::unique_ptr<TAbstractPlainFileSystem>> stores_;
};

}  // namespace gl::edb
