/*
 * Implements the stores that hold the table engine's files, and the process-wide registry of open
 * stores. Each store owns the files it opened in files_. OpenFile builds a file object, sets its
 * flags, opens it and hands it to Adopt, while Destroy erases it, so a returned pointer stays
 * valid only until that erase. The disk store joins names to its directory and, when journalling
 * is on, lets a table's writable files share one journalled unit. The disk and container stores
 * throw on a second open of a name, while the temporary and memory stores hand back the file
 * already open. TPFSManager finds or makes stores by name and mode under its recursive mutex.
 */
#include "edb/stores/plain_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "edb/core/cfs_error.h"
#include "edb/container/dir_name_order.h"
#include "journal/file_system.h"
#include "journal/journal.h"

namespace gl::edb {
namespace {

// Compares the last tail.size() characters of s with CompareNames; a tail longer than s never
// matches.
bool EndsWithNoCase(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && CompareNames(std::string_view(s).substr(s.size() - tail.size()), tail) == 0;
}

// Cuts from the last dot on, so "a.b.dat" gives "a.b"; a name without a dot comes back whole.
std::string WithoutExtension(const std::string& name) {
  auto dot = name.find_last_of('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// Lowers ASCII A to Z only; every other byte, including non-ASCII ones, is left as it is.
std::string Lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

}  // namespace

// Normal mode gives 4096 and 8, compact 544 and 2, large 8192 and 16; a value outside the three
// cases leaves the switch and gets 0 and 0.
void FileModeGeometry(TDatabaseFileMode mode, int32_t* pageSize, int32_t* extentPageCount) {
  switch (mode) {
    case TDatabaseFileMode::dfmCompact: *pageSize = 544; *extentPageCount = 2; return;
    case TDatabaseFileMode::dfmNormal: *pageSize = 4096; *extentPageCount = 8; return;
    case TDatabaseFileMode::dfmLarge: *pageSize = 8192; *extentPageCount = 16; return;
  }
  *pageSize = 0;
  *extentPageCount = 0;
}

// ---------------------------------------------------------------------------
// TAbstractPlainFileSystem

TAbstractPlainFileSystem::~TAbstractPlainFileSystem() { files_.clear(); }

// Linear scan that returns the first match, so of two open files whose names compare equal only
// the earlier one is ever found.
TAbstractFile* TAbstractPlainFileSystem::FindOpenFile(const std::string& name) const {
  for (const auto& f : files_)
    if (CompareNames(f->FileName(), name) == 0) return f.get();
  return nullptr;
}

// Takes ownership; the raw pointer returned stays valid until Destroy erases the file or the store
// itself is destroyed.
TAbstractFile* TAbstractPlainFileSystem::Adopt(std::unique_ptr<TAbstractFile> file) {
  files_.push_back(std::move(file));
  return files_.back().get();
}

// A pointer this store does not own is ignored. Erasing destroys the file object, so every raw
// pointer to it dangles afterwards.
void TAbstractPlainFileSystem::Destroy(TAbstractFile* file) {
  auto it = std::find_if(files_.begin(), files_.end(), [&](const auto& f) { return f.get() == file; });
  if (it != files_.end()) files_.erase(it);
}

// ---------------------------------------------------------------------------
// TDiskPlainFileSystem

TDiskPlainFileSystem::TDiskPlainFileSystem(const std::string& directory, TStoreMode mode)
    : TAbstractPlainFileSystem(directory, mode), directory_(directory) {
  // The trailing separator lets directory_ + name form a path; an empty directory stays empty, so
  // names then resolve against the current directory.
  if (!directory_.empty() && directory_.back() != '/') directory_ += '/';
}

// One journal per table, not per file: "Orders.DAT" and "orders.idx" both become directory_ +
// "orders" before JournalPathFor, so all of a table's files share one journal.
std::string TDiskPlainFileSystem::JournalPath(const std::string& fileName) const {
  return journal::JournalPathFor(directory_ + Lower(WithoutExtension(fileName)));
}

// A name already open here is refused by throwing ECFSError, with the name compared as
// FindOpenFile compares it.
TAbstractFile* TDiskPlainFileSystem::OpenFile(const std::string& name, bool create, bool readOnly, bool exclusive) {
  if (FindOpenFile(name))
    throw ECFSError("TDiskPlainFileSystem.OpenFile - File \"" + directory_ + name + "\" is already open.");
  auto file = std::make_unique<TDiskFile>(this, name, directory_);
  // units_ holds weak pointers, so a unit lives only while some writable file holds it through
  // SetUnit. Once every writable file of a table is destroyed, the next open finds an expired
  // entry and runs recovery again.
  if (journal::kJournalEnabled) {
    const std::string journalPath = JournalPath(name);
    // lock() gives null both for a path never seen and for an expired unit; operator[] inserts an
    // empty entry in the first case.
    std::shared_ptr<TDiskTableUnit> unit = units_[journalPath].lock();
    if (!unit) {
      // The first open of the table's files rolls back an interrupted
      // change (or refuses, naming the journal: raised as it is, so that
      // the table's open reports it).
      journal::RecoverJournal(journalPath);
      // A read-only open runs recovery but makes no unit, so each later read-only open recovers
      // again, and the first writable open creates the unit.
      if (!readOnly) {
        unit = std::make_shared<TDiskTableUnit>(journalPath);
        units_[journalPath] = unit;
      }
    }
    // Only writable files join the unit; a read-only file opened while a unit exists is not
    // attached to it.
    if (!readOnly && unit) file->SetUnit(unit);
  }
  file->SetReadOnly(readOnly);
  file->SetExclusive(exclusive);
  // If Open throws, the unique_ptr destroys the file and nothing is adopted.
  file->Open(create);
  return Adopt(std::move(file));
}

// Success means a 0 result from the journal's file-system layer; the name is joined to directory_
// as it is.
bool TDiskPlainFileSystem::DeleteFile(const std::string& name) { return journal::Fs().Unlink(directory_ + name) == 0; }

bool TDiskPlainFileSystem::RenameFile(const std::string& oldName, const std::string& newName) {
  return journal::Fs().Rename(directory_ + oldName, directory_ + newName) == 0;
}

bool TDiskPlainFileSystem::FileExists(const std::string& name) {
  journal::TFileStat st;
  // An entry of that name that is a directory counts as absent.
  return journal::Fs().Stat(directory_ + name, &st) == 0 && !st.directory;
}

// Lists the extension-free names of the non-directory entries that end with the extension. The
// directory is read with POSIX calls rather than through journal::Fs(), and a directory that
// cannot be opened leaves the list empty.
void TDiskPlainFileSystem::GetFileNames(const std::string& extension, std::vector<std::string>& list) {
  list.clear();
  DIR* d = ::opendir(directory_.empty() ? "." : directory_.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == ".." || !EndsWithNoCase(n, extension)) continue;
    struct stat st {};
    // Entries that vanish between readdir and stat, and directories, are skipped.
    if (::stat((directory_ + n).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    list.push_back(WithoutExtension(n));
  }
  ::closedir(d);
  // std::sort orders by bytes, not in CompareNames order.
  std::sort(list.begin(), list.end());
}

// ---------------------------------------------------------------------------
// TTemporaryPlainFileSystem

TAbstractFile* TTemporaryPlainFileSystem::OpenFile(const std::string& name, bool create, bool readOnly, bool exclusive) {
  // A temporary file that is already open is reused instead of refused: create truncates it, and
  // the position goes back to 0 either way. The readOnly and exclusive arguments of this call are
  // ignored for it.
  if (TAbstractFile* open = FindOpenFile(name)) {
    if (create) open->SetSize(0);
    open->Seek(0, 0);
    return open;
  }
  auto file = std::make_unique<TDiskFile>(this, name, directory_);
  // Temporary files never get a journal unit, since this path never touches units_.
  file->SetTemporary(true);
  file->SetReadOnly(readOnly);
  file->SetExclusive(exclusive);
  file->Open(create);
  return Adopt(std::move(file));
}

bool TTemporaryPlainFileSystem::DeleteFile(const std::string& name) {
  // The open file object is destroyed before the disk file is unlinked, so any pointer a caller
  // still holds to it dangles.
  if (TAbstractFile* open = FindOpenFile(name)) Destroy(open);
  return TDiskPlainFileSystem::DeleteFile(name);
}

bool TTemporaryPlainFileSystem::RenameFile(const std::string& oldName, const std::string& newName) {
  // The open file is destroyed and not reopened; a later OpenFile under the new name opens the
  // renamed disk file afresh.
  if (TAbstractFile* open = FindOpenFile(oldName)) Destroy(open);
  return TDiskPlainFileSystem::RenameFile(oldName, newName);
}

// ---------------------------------------------------------------------------
// TMemoryPlainFileSystem

TAbstractFile* TMemoryPlainFileSystem::OpenFile(const std::string& name, bool create, bool readOnly, bool exclusive) {
  if (TAbstractFile* open = FindOpenFile(name)) {
    if (create) open->SetSize(0);
    open->Seek(0, 0);
    // Unlike the temporary store, the readOnly flag of a repeated open is applied to the file
    // already open.
    open->SetReadOnly(readOnly);
    return open;
  }
  // A memory file exists only as this object. FileExists, DeleteFile, RenameFile and GetFileNames
  // all work from files_, and CloseFile does nothing, so the contents last until DeleteFile or the
  // store's end.
  auto file = std::make_unique<TMemoryFile>(this, name);
  file->SetReadOnly(readOnly);
  file->SetExclusive(exclusive);
  file->Open(create);
  return Adopt(std::move(file));
}

bool TMemoryPlainFileSystem::DeleteFile(const std::string& name) {
  TAbstractFile* open = FindOpenFile(name);
  // Deleting a name that is not open reports failure.
  if (!open) return false;
  Destroy(open);
  return true;
}

bool TMemoryPlainFileSystem::RenameFile(const std::string& oldName, const std::string& newName) {
  TAbstractFile* open = FindOpenFile(oldName);
  if (!open) return false;
  // Renames the object in place, and its contents stay with it.
  open->SetFileName(newName);
  return true;
}

// Unlike the disk and container stores, names keep their extension and come in the order the files
// were opened, unsorted. The extension is taken from the last dot, so a name without a dot has an
// empty one.
void TMemoryPlainFileSystem::GetFileNames(const std::string& extension, std::vector<std::string>& list) {
  list.clear();
  for (const auto& f : files_) {
    const std::string& n = f->FileName();
    auto dot = n.find_last_of('.');
    std::string ext = dot == std::string::npos ? std::string() : n.substr(dot);
    if (CompareNames(ext, extension) == 0) list.push_back(n);
  }
}

// ---------------------------------------------------------------------------
// TCFSPlainFileSystem

TCFSPlainFileSystem::TCFSPlainFileSystem(const std::string& name, bool create, bool inMemory, bool readOnly,
                                         TDatabaseFileMode fileMode, const std::string& password)
    : TAbstractPlainFileSystem(name, TStoreMode::Container), readOnly_(readOnly), inMemory_(inMemory) {
  // Creating passes kOpenModeCreate; otherwise one of two fixed mode words is chosen by readOnly.
  uint32_t openMode = create ? kOpenModeCreate : readOnly ? 0x40u : 0x22u;
  int32_t pageSize, extentPageCount;
  // An unknown file mode reaches the container as page size 0 and extent count 0.
  FileModeGeometry(fileMode, &pageSize, &extentPageCount);
  container_ = std::make_unique<TContainerFileSystem>(name, openMode, inMemory, password, pageSize, extentPageCount);
}

// Members are destroyed after this body, so clearing files_ here destroys the files while
// container_ still exists. Left to the base destructor, the files would be destroyed only after
// container_ was already gone.
TCFSPlainFileSystem::~TCFSPlainFileSystem() { files_.clear(); }

TAbstractFile* TCFSPlainFileSystem::OpenFile(const std::string& name, bool create, bool readOnly, bool exclusive) {
  if (FindOpenFile(name)) throw ECFSError("TCFSPlainFileSystem.OpenFile - File \"" + name + "\" is already open.");
  // Each file reaches the container through a raw pointer, which is why the destructor clears
  // files_ first.
  auto file = std::make_unique<TCFSFile>(this, name, container_.get());
  file->SetReadOnly(readOnly);
  file->SetExclusive(exclusive);
  file->Open(create);
  return Adopt(std::move(file));
}

void TCFSPlainFileSystem::GetFileNames(const std::string& extension, std::vector<std::string>& list) {
  list.clear();
  TSearchRec r;
  // The search pattern is a backslash, an asterisk and the extension, walked until FindNext
  // returns nonzero. Directory entries are skipped, and each extension-free name is added once, in
  // the order the container returns them.
  for (int rc = container_->FindFirst("\\*" + extension, 0x3F, r); rc == 0; rc = container_->FindNext(r)) {
    if (r.Attr & kAttrDirectory) continue;
    std::string n = WithoutExtension(r.Name);
    if (std::find(list.begin(), list.end(), n) == list.end()) list.push_back(n);
  }
  // FindClose runs even when FindFirst matched nothing.
  container_->FindClose(r);
}

// ---------------------------------------------------------------------------
// TPFSManager

TPFSManager& TPFSManager::Instance() {
  // A function-local static: built on first use with thread-safe initialisation, and destroyed at
  // process end together with every store it holds.
  static TPFSManager manager;
  return manager;
}

// depth_ counts nested holds. The mutex is recursive, so a thread already holding it may lock
// again, as CreateDatabaseFile does through ClosePFSHandle.
void TPFSManager::Lock() {
  mutex_.lock();
  ++depth_;
}

void TPFSManager::Unlock() {
  // depth_ drops before the unlock, so it only changes while the mutex is held.
  --depth_;
  mutex_.unlock();
}

namespace {

// Scope guard that unlocks on every exit, including exceptions thrown from store constructors.
struct Locked {
  TPFSManager& m;
  explicit Locked(TPFSManager& manager) : m(manager) { m.Lock(); }
  ~Locked() { m.Unlock(); }
};

// A container the user may not write, that another process holds
// exclusively, or whose permissions cannot be set again is opened read-only.
bool MustOpenReadOnly(const std::string& name) {
  struct stat st {};
  // Any failing check, a missing file included, answers read-only.
  if (::stat(name.c_str(), &st) != 0) return true;
  // Read-only when the mode has no write bit at all or access(W_OK) denies this process.
  if ((st.st_mode & 0222) == 0 || ::access(name.c_str(), W_OK) != 0) return true;
  int fd = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return true;
  struct flock lk {};
  // Probing with a read lock through F_OFD_GETLK reports only a conflicting write lock held
  // through another open file description; l_type comes back F_UNLCK when none conflicts.
  lk.l_type = F_RDLCK;
  lk.l_whence = SEEK_SET;
  bool heldExclusively = ::fcntl(fd, F_OFD_GETLK, &lk) == 0 && lk.l_type != F_UNLCK;
  // Setting the permission bits back to their own value tests whether this process may change
  // them, which POSIX allows the owner or a privileged process; the mode itself stays the same.
  bool modeWritable = ::fchmod(fd, st.st_mode & 07777) == 0;
  ::close(fd);
  return heldExclusively || !modeWritable;
}

}  // namespace

// Lookup lowers ASCII case on both names and requires the same mode. For a container already
// registered, the caller's readOnly is overwritten with how that store was opened; other modes
// leave it as it is. Password, fileMode and inMemory matter only when a container is first made.
TAbstractPlainFileSystem* TPFSManager::GetPFSHandle(const std::string& name, const std::string& password,
                                                    TDatabaseFileMode fileMode, bool inMemory, bool& readOnly,
                                                    TStoreMode storeMode) {
  Locked lock(*this);
  for (const auto& s : stores_) {
    if (s->Mode() == storeMode && Lower(s->Name()) == Lower(name)) {
      // Container entries are only ever made as TCFSPlainFileSystem, here and in
      // CreateDatabaseFile, which makes the static_cast match.
      if (storeMode == TStoreMode::Container) readOnly = static_cast<TCFSPlainFileSystem*>(s.get())->ReadOnly();
      return s.get();
    }
  }
  // Rejects any mode other than the four handled by the switch below.
  if (storeMode != TStoreMode::Disk && storeMode != TStoreMode::Container && storeMode != TStoreMode::Memory &&
      storeMode != TStoreMode::Temporary)
    throw ECFSError("TPFSManager.GetPFSHandle - Unsuuported file store mode.");
  std::unique_ptr<TAbstractPlainFileSystem> store;
  try {
    switch (storeMode) {
      case TStoreMode::Disk: store = std::make_unique<TDiskPlainFileSystem>(name); break;
      case TStoreMode::Container: {
        struct stat st {};
        // A missing container gives nullptr rather than a new one; only CreateDatabaseFile creates
        // containers.
        if (::stat(name.c_str(), &st) != 0) return nullptr;
        // readOnly can be raised here but never lowered. A caller asking for writable access gets
        // read-only when MustOpenReadOnly says so, and sees it through the reference.
        if (!readOnly && MustOpenReadOnly(name)) readOnly = true;
        store = std::make_unique<TCFSPlainFileSystem>(name, false, inMemory, readOnly, fileMode, password);
        break;
      }
      case TStoreMode::Memory: store = std::make_unique<TMemoryPlainFileSystem>(name); break;
      case TStoreMode::Temporary: store = std::make_unique<TTemporaryPlainFileSystem>(name); break;
    }
  } catch (const std::exception&) {
    return nullptr;
  }
  stores_.push_back(std::move(store));
  return stores_.back().get();
}

// Only Container stores are closed; disk, memory and temporary stores of that name stay registered
// until CloseAll. Erasing destroys the store and its files, so pointers from GetPFSHandle to them
// dangle.
void TPFSManager::ClosePFSHandle(const std::string& name) {
  Locked lock(*this);
  auto it = std::find_if(stores_.begin(), stores_.end(), [&](const auto& s) {
    return s->Mode() == TStoreMode::Container && Lower(s->Name()) == Lower(name);
  });
  if (it != stores_.end()) stores_.erase(it);
}

// Closes any registered container of that name, then builds a new one with create set. A container
// on disk is destroyed as soon as it is made, leaving the file for GetPFSHandle to open; an
// in-memory one exists only as the object, so it stays registered. Any std::exception gives false.
bool TPFSManager::CreateDatabaseFile(const std::string& name, const std::string& password, TDatabaseFileMode fileMode,
                                     bool inMemory) {
  Locked lock(*this);
  try {
    ClosePFSHandle(name);
    auto store = std::make_unique<TCFSPlainFileSystem>(name, true, inMemory, false, fileMode, password);
    if (inMemory) stores_.push_back(std::move(store));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void TPFSManager::CloseAll() {
  Locked lock(*this);
  // Destroys every store and, with them, every file they own.
  stores_.clear();
}

}  // namespace gl::edb
