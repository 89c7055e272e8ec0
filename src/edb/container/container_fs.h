// src/edb/container: the single-file container: part files (cfs_*), the page
// file and its cache, free space, page maps, the directory and user files
// (this file) and the check. Uses core, crypto and the journal; no tables.
//
// TContainerFileSystem: the public face of a container file — creation and
// opening with the password, and the user files by name and by handle.
//
// Each public operation that changes the container is one transaction of its
// rollback journal: it commits at its end (or joins the open batch, see
// journal/batch.h), and an operation that fails is rolled back as a whole.
// After a rollback every structure kept in memory (pages, directory, free
// space, page maps) is read again before the next operation.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "edb/container/dir_manager.h"
#include "edb/container/free_space.h"
#include "edb/container/page_file.h"
#include "edb/container/page_map.h"

namespace gl::edb {

constexpr int kErrorFileOpen = -16;
constexpr int kErrorUnknownHandle = -6;
// FindFirst/FindNext results other than 0.
constexpr int kFindNoMoreFiles = 18;
constexpr int kFindPathNotFound = 3;

struct TWin32FindData {
  uint32_t dwFileAttributes = 0;
  uint64_t ftCreationTime = 0;
  uint64_t ftLastAccessTime = 0;
  uint64_t ftLastWriteTime = 0;
  uint32_t nFileSizeHigh = 0;
  uint32_t nFileSizeLow = 0;
  std::string cFileName;
};

struct TSearchRec {
  int32_t Time = 0;  // last write time, local DOS date/time
  int32_t Size = 0;  // low 32 bits of the size
  int32_t Attr = 0;
  std::string Name;
  int32_t ExcludeAttr = 0;
  int32_t FindHandle = -1;
  TWin32FindData FindData;
};

class TContainerFileSystem;

// Asked for the password of a user file that has its own; the GUI's
// password dialog implements it.
class IPasswordHandler {
 public:
  virtual ~IPasswordHandler() = default;
  virtual void PasswordEvent(TContainerFileSystem& sender, const std::string& fileName, bool& cancel,
                             std::string& password) = 0;
};

// Used when no handler is set: an input box with this caption and prompt.
// Returns false when the user cancels.
using TPasswordPrompt = std::function<bool(const std::string& caption, const std::string& prompt, std::string& password)>;

struct TContainerOptions {
  TPageFileOptions pageFile;
};

class TContainerFileSystem {
 public:
  TContainerFileSystem(const std::string& fileName, uint32_t openMode, bool inMemory, const std::string& password,
                       int32_t pageSize, int32_t extentPageCount, int64_t partSize = kAutomaticPartSize,
                       const TContainerOptions& options = {});
  ~TContainerFileSystem();
  TContainerFileSystem(const TContainerFileSystem&) = delete;
  TContainerFileSystem& operator=(const TContainerFileSystem&) = delete;

  int32_t FileCreate(const std::string& name, const std::string& password = {}, const std::string& question = {},
                     const std::string& answer = {});
  int32_t FileOpen(const std::string& name, uint32_t openMode, const std::string& password = {},
                   const std::string& question = {}, const std::string& answer = {});
  void FileClose(int32_t handle);
  int64_t FileRead(int32_t handle, void* buffer, int64_t count);
  int64_t FileWrite(int32_t handle, const void* buffer, int64_t count);
  // -1 for an unknown handle or a move before the start (the position stays).
  int64_t FileSeek(int32_t handle, int origin, int64_t offset);
  int64_t FileSetSize(int32_t handle, int64_t size);
  void Flush();
  bool DeleteFile(const std::string& name);
  bool RenameFile(const std::string& oldName, const std::string& newName);
  bool FileExists(const std::string& name);
  int FindFirst(const std::string& path, uint32_t attributes, TSearchRec& result);
  int FindNext(TSearchRec& result);
  void FindClose(TSearchRec& result);
  bool CreateDir(const std::string& path);
  void ForceDirectories(const std::string& path);
  bool DirExists(const std::string& path);

  bool IsEncrypted() const { return pm_->IsEncrypted(); }
  bool ReadOnly() const { return pm_->ReadOnly(); }
  int LastError() const { return lastError_; }
  // Size of the file behind a handle, -1 for an unknown handle.
  int64_t FileSize(int32_t handle) const;

  std::function<void(TContainerFileSystem&)> DiskFullEvent;
  IPasswordHandler* PasswordHandler = nullptr;
  TPasswordPrompt PasswordPrompt;

  TPageFileManager& Pages() { return *pm_; }
  TFreeSpaceManager& FreeSpace() { return *fsm_; }
  TDIRManager& Directory() { return *dir_; }
  const TDIRManager& Directory() const { return *dir_; }
  TUserFilePageMapManager& PageMaps() { return *ufpm_; }

 private:
  struct THandle {
    int32_t entry;
    int64_t position;
    uint32_t openMode;
    std::string key;  // the file's own key; empty without a password
  };
  // One public operation; see the top of this file.
  class TOp;
  int32_t DoFileCreate(const std::string& name, const std::string& password, const std::string& question,
                       const std::string& answer);
  int32_t DoFileOpen(const std::string& name, uint32_t openMode, const std::string& password,
                     const std::string& question, const std::string& answer);
  int64_t DoFileRead(int32_t handle, void* buffer, int64_t count);
  int64_t DoFileWrite(int32_t handle, const void* buffer, int64_t count);
  int64_t DoFileSetSize(int32_t handle, int64_t size);
  bool DoDeleteFile(const std::string& name);
  bool DoRenameFile(const std::string& oldName, const std::string& newName);
  bool DoCreateDir(const std::string& path);
  void DoForceDirectories(const std::string& path);
  int DoFindFirst(const std::string& path, uint32_t attributes, TSearchRec& result);
  int DoFindNext(TSearchRec& result);
  bool DoDirExists(const std::string& path);
  // Reads everything again after the journal rolled the container back.
  void CatchUp();
  void Reload();
  // Undoes the changes of a failed operation (or fails the open batch).
  void Abort(const std::string& why);
  THandle* FindHandle(int32_t handle);
  void SetError(int code);
  // Parent entry and base name of a path for a new entry; false when the
  // parent does not resolve to the root or a directory.
  bool SplitNew(const std::string& name, int32_t* parent, std::string* base) const;
  int32_t AddEntry(const std::string& name, bool directory, const std::string& password, const std::string& question,
                   const std::string& answer);
  bool ZeroTail(TFileRec& rec, const std::string& key);
  void FillSearch(TSearchRec& result, int32_t index) const;
  // A page-sized work buffer for reads and writes of user files.
  std::vector<uint8_t>& PageBuffer();

  std::unique_ptr<TPageFileManager> pm_;
  std::unique_ptr<TFreeSpaceManager> fsm_;
  std::unique_ptr<TDIRManager> dir_;
  std::unique_ptr<TUserFilePageMapManager> ufpm_;
  std::map<int32_t, THandle> handles_;
  int32_t nextHandle_ = 0;
  std::map<int32_t, std::pair<std::vector<int32_t>, size_t>> searches_;
  int32_t nextSearch_ = 1;
  int32_t currentDir_ = kRootDir;
  int lastError_ = 0;
  std::vector<uint8_t> pageBuffer_;
  int opDepth_ = 0;
};

// True when the container is not encrypted or the password opens it.
bool CheckPassword(const std::string& fileName, const std::string& password, const TContainerOptions& options = {});
// True when the container's header carries an encryption type other than 0.
bool IsEncrypted(const std::string& fileName, const TContainerOptions& options = {});

}  // namespace gl::edb
