// TAbstractFile: the byte-stream file the table engine reads and writes,
// with its disk (TDiskFile), memory (TMemoryFile) and container (TCFSFile)
// versions. Positions and sizes at this level are 32-bit signed.
//
// On Linux the share modes are advisory open-file-description locks: an
// exclusive open takes a write lock (no other open may coexist), a shared
// open a read lock. A temporary file is unlinked right after it is opened,
// so it disappears with its last descriptor, as delete-on-close does.
//
// The files of a table in a folder database are one unit of the rollback
// journal ("<folder>/<table>-journal", journal/journal.h): a disk file of
// such a table holds its writes in memory and hands them to the journal at
// the table's commit points (Flush, Close), where they are written after one
// sync of the originals and committed together.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "journal/write_queue.h"

namespace gl::journal {
class TJournal;
}

namespace gl::edb {

class TAbstractPlainFileSystem;
class TContainerFileSystem;
class TDiskFile;

// The journalled files of one table in a folder database.
class TDiskTableUnit {
 public:
  explicit TDiskTableUnit(std::string journalPath);
  ~TDiskTableUnit();
  TDiskTableUnit(const TDiskTableUnit&) = delete;
  TDiskTableUnit& operator=(const TDiskTableUnit&) = delete;

  journal::TJournal& Journal() { return *journal_; }
  void Add(TDiskFile* file) { files_.push_back(file); }
  void Remove(TDiskFile* file);
  // Writes the held changes of every open file of the table: their
  // originals first, one sync, then the writes.
  void IssueAll();

 private:
  std::shared_ptr<journal::TJournal> journal_;
  std::vector<TDiskFile*> files_;
};

class TAbstractFile {
 public:
  TAbstractFile(TAbstractPlainFileSystem* owner, std::string name) : owner_(owner), name_(std::move(name)) {}
  virtual ~TAbstractFile() = default;
  TAbstractFile(const TAbstractFile&) = delete;
  TAbstractFile& operator=(const TAbstractFile&) = delete;

  virtual void SetExclusive(bool exclusive);
  virtual int32_t Seek(int32_t offset) { return Seek(offset, 0); }
  virtual int32_t GetPosition() { return Seek(0, 1); }
  virtual void SetReadOnly(bool readOnly);
  virtual void SetSize(int32_t size) = 0;
  virtual int32_t GetSize();
  virtual void SetTemporary(bool temporary) { temporary_ = temporary; }
  virtual void Close() = 0;
  virtual void Flush() = 0;
  virtual void Open(bool create) = 0;
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  virtual int32_t Seek(int32_t offset, int origin) = 0;
  virtual int32_t Write(const void* buffer, int32_t count) = 0;
  virtual bool IsOpen() const = 0;
  // True when the file's store keeps a rollback journal over it.
  virtual bool Journalled() const { return false; }

  void ReadBuffer(void* buffer, int32_t count);
  void WriteBuffer(const void* buffer, int32_t count);
  // count 0: the whole source from its start. Copies in pieces of 61 440 bytes.
  int32_t CopyFrom(TAbstractFile& source, int32_t count);
  void Reopen();

  const std::string& FileName() const { return name_; }
  void SetFileName(std::string name) { name_ = std::move(name); }
  bool Exclusive() const { return exclusive_; }
  bool ReadOnly() const { return readOnly_; }
  bool Temporary() const { return temporary_; }
  TAbstractPlainFileSystem* Owner() const { return owner_; }

 protected:
  // Open, and on failure retry once read-only, as the disk and container
  // files do; raises the "Cannot create/open file" messages with shownName.
  void OpenWithRetry(bool create, const std::string& shownName);
  virtual bool TryOpen(bool create) = 0;

  TAbstractPlainFileSystem* owner_;
  std::string name_;
  bool exclusive_ = false;
  bool readOnly_ = false;
  bool temporary_ = false;
};

class TDiskFile : public TAbstractFile {
 public:
  TDiskFile(TAbstractPlainFileSystem* owner, std::string name, std::string directory)
      : TAbstractFile(owner, std::move(name)), directory_(std::move(directory)) {}
  ~TDiskFile() override;
  // Journals the file with the other files of its table (before Open).
  void SetUnit(std::shared_ptr<TDiskTableUnit> unit) { unit_ = std::move(unit); }
  void SetSize(int32_t size) override;
  void Close() override;
  void Flush() override;
  void Open(bool create) override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Seek(int32_t offset, int origin) override;
  int32_t Write(const void* buffer, int32_t count) override;
  bool IsOpen() const override { return fd_ >= 0; }
  bool Journalled() const override { return journalFile_ >= 0; }
  std::string Path() const { return directory_ + FileName(); }

  // For TDiskTableUnit.
  void ProtectHeld();
  void IssueHeld();

 protected:
  bool TryOpen(bool create) override;

 private:
  int64_t DiskLength() const;
  int64_t Length() const { return held_.Length(DiskLength()); }
  void CloseFd();

  int fd_ = -1;
  int64_t pos_ = 0;
  std::string directory_;
  std::shared_ptr<TDiskTableUnit> unit_;
  int journalFile_ = -1;
  journal::TWriteQueue held_;
};

class TMemoryFile : public TAbstractFile {
 public:
  using TAbstractFile::TAbstractFile;
  void SetSize(int32_t size) override;
  void Close() override;
  void Flush() override {}
  void Open(bool create) override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Seek(int32_t offset, int origin) override;
  int32_t Write(const void* buffer, int32_t count) override;
  bool IsOpen() const override { return open_; }

 protected:
  bool TryOpen(bool) override { return true; }

 private:
  std::vector<uint8_t> bytes_;
  int32_t pos_ = 0;
  bool open_ = false;
};

class TCFSFile : public TAbstractFile {
 public:
  TCFSFile(TAbstractPlainFileSystem* owner, std::string name, TContainerFileSystem* container, std::string prefix = {})
      : TAbstractFile(owner, std::move(name)), container_(container), prefix_(std::move(prefix)) {}
  ~TCFSFile() override;
  void SetSize(int32_t size) override;
  void Close() override;
  void Flush() override;
  void Open(bool create) override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Seek(int32_t offset, int origin) override;
  int32_t Write(const void* buffer, int32_t count) override;
  bool IsOpen() const override { return handle_ >= 0; }
  bool Journalled() const override;

 protected:
  bool TryOpen(bool create) override;

 private:
  TContainerFileSystem* container_;
  int32_t handle_ = -1;
  std::string prefix_;
};

}  // namespace gl::edb
