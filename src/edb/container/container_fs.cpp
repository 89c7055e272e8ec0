/*
 * Implements a file system inside one container file: a page file manager holds the pages, a
 * free-space manager tracks allocation, a directory manager keeps the entries, and a page-map
 * manager maps each file to its data pages. Each public operation wraps a Do* method in a TOp,
 * which brings the managers up to date with the journal when the outermost operation starts, and
 * commits or rolls back when it ends. Reload rebuilds all three managers whenever catching up
 * changed the container, and drops searches and stale handles. Handles map an id to an entry
 * index, a position, an open mode and a per-file key. Searches keep their match lists in
 * searches_.
 */
#include "edb/container/container_fs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "edb/core/cfs_error.h"
#include "edb/container/dir_name_order.h"
#include "edb/crypto/password_record.h"
#include "journal/batch.h"
#include "journal/journal.h"

namespace gl::edb {
namespace {

// Doubles each double quote and wraps the result in quotes, e.g. a"b becomes "a""b".
std::string Quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Opens the file with no passwords and the smallest page size, only to read its header; the
// in-memory flag is set just when a part loader is configured.
std::unique_ptr<TPageFileManager> OpenHeaderOnly(const std::string& fileName, const TContainerOptions& options) {
  return std::make_unique<TPageFileManager>(fileName, 0x40, std::string(), std::string(), std::string(),
                                            options.pageFile.partLoader != nullptr, kMinPageSize, 1,
                                            kAutomaticPartSize, options.pageFile);
}

// Zeroes the bytes before clearing, since clear alone leaves them in the string's storage.
void Wipe(std::string& secret) {
  std::fill(secret.begin(), secret.end(), '\0');
  secret.clear();
}

}  // namespace

// Any password passes for an unencrypted container; nullptr asks for no key back, unlike the
// per-file check in DoFileOpen.
bool CheckPassword(const std::string& fileName, const std::string& password, const TContainerOptions& options) {
  auto pm = OpenHeaderOnly(fileName, options);
  if (pm->Header().encryptionType == 0) return true;
  return CheckPassword(pm->Header().passwordRecord, password, nullptr);
}

bool IsEncrypted(const std::string& fileName, const TContainerOptions& options) {
  return OpenHeaderOnly(fileName, options)->Header().encryptionType != 0;
}

TContainerFileSystem::TContainerFileSystem(const std::string& fileName, uint32_t openMode, bool inMemory,
                                           const std::string& password, int32_t pageSize, int32_t extentPageCount,
                                           int64_t partSize, const TContainerOptions& options) {
  // An in-memory create of a file that already exists on disk, with no part loader, is switched to
  // open mode 0x22 instead.
  struct stat st {};
  if (inMemory && openMode == kOpenModeCreate && !options.pageFile.partLoader && ::stat(fileName.c_str(), &st) == 0)
    openMode = 0x22;
  // Every mode but create checks the password against the header first, so a wrong password throws
  // before any manager is built.
  if (openMode != kOpenModeCreate && !CheckPassword(fileName, password, options))
    throw ECFSError("TContainerFileSystem.Create - invalid password specified, file name = " + Quoted(fileName));
  pm_ = std::make_unique<TPageFileManager>(fileName, openMode, password, std::string(), std::string(), inMemory,
                                           pageSize, extentPageCount, partSize, options.pageFile);
  // The managers are built in the same order as in Reload: free space on the page manager, the
  // directory on both, then the page maps.
  fsm_ = std::make_unique<TFreeSpaceManager>(*pm_);
  dir_ = std::make_unique<TDIRManager>(*pm_, *fsm_);
  dir_->Load();
  ufpm_ = std::make_unique<TUserFilePageMapManager>(*pm_, *fsm_);
}

// Scoped transaction. opDepth_ counts nesting, and only the outermost TOp catches up and commits.
// Inner ones, such as the DeleteFile inside DoFileCreate or the CreateDir calls inside
// DoForceDirectories, fold into the outer one. A writable outer TOp destroyed without End, as when
// an exception escapes, aborts.
class TContainerFileSystem::TOp {
 public:
  // readOnly: the operation changes nothing and only needs the structures
  // to match the files.
  explicit TOp(TContainerFileSystem& c, bool readOnly = false)
      : c_(c), outer_(c.opDepth_++ == 0), readOnly_(readOnly) {
    if (outer_) c_.CatchUp();
  }
  TOp(const TOp&) = delete;
  TOp& operator=(const TOp&) = delete;
  // End sets ended_, so this path runs only when End was never reached.
  ~TOp() {
    if (ended_) return;
    --c_.opDepth_;
    if (outer_ && !readOnly_) c_.Abort("a container operation failed");
  }
  // ok false: the operation failed; what it changed is undone.
  template <class T>
  T End(T result, bool ok = true) {
    // An inner or read-only operation returns here whatever ok says; only the outermost End
    // commits or aborts.
    ended_ = true;
    --c_.opDepth_;
    if (!outer_ || readOnly_) return result;
    journal::TJournal* j = c_.pm_->Journal();
    if (!j) return result;
    if (c_.pm_->RolledBack()) {
      // A write inside the operation failed and rolled the container back;
      // whatever the operation made of that, it failed.
      c_.CatchUp();
      throw ECFSError(j->LastError());
    }
    if (!ok) {
      c_.Abort("a container operation failed");
      return result;
    }
    // If the commit throws, the managers are first brought back in line with what the journal
    // left, then the error propagates.
    try {
      c_.pm_->CommitPoint();
    } catch (...) {
      c_.CatchUp();
      throw;
    }
    return result;
  }

 private:
  TContainerFileSystem& c_;
  // True when this TOp raised opDepth_ from 0.
  bool outer_;
  bool readOnly_;
  bool ended_ = false;
};

// Managers are rebuilt only when the page manager reports that catching up with the journal
// changed something.
void TContainerFileSystem::CatchUp() {
  if (pm_->CatchUpWithJournal()) Reload();
}

void TContainerFileSystem::Reload() {
  fsm_ = std::make_unique<TFreeSpaceManager>(*pm_);
  dir_ = std::make_unique<TDIRManager>(*pm_, *fsm_);
  dir_->Load();
  ufpm_ = std::make_unique<TUserFilePageMapManager>(*pm_, *fsm_);
  // Search lists hold entry indexes from before the rollback, so every search is dropped.
  searches_.clear();
  // Handles of entries the rollback took away are gone.
  for (auto it = handles_.begin(); it != handles_.end();) {
    const int32_t e = it->second.entry;
    // A handle survives only if its entry still exists, is live and is not a directory.
    if (e < 0 || e >= dir_->Array().Count() || dir_->ReadItem(e).deleted || dir_->ReadItem(e).isDirectory) {
      Wipe(it->second.key);
      it = handles_.erase(it);
    } else {
      // Each surviving handle is counted open again on the new directory manager, as DoFileOpen
      // did on the old one.
      dir_->Array().IncOpen(e);
      ++it;
    }
  }
}

void TContainerFileSystem::Abort(const std::string& why) {
  journal::TJournal* j = pm_->Journal();
  // Without an active journal there is nothing to undo.
  if (!j || !j->Active()) return;
  if (journal::TBatch::Active()) {
    // The batch rolls everything back at its end.
    journal::TBatch::Join(j->shared_from_this());
    journal::TBatch::Fail(why);
    return;
  }
  // Errors are swallowed because Abort runs from ~TOp, and an exception thrown from a destructor
  // would end the program.
  try {
    j->Rollback();
  } catch (...) {
    // The journal stays hot; the next open rolls it back.
  }
  try {
    CatchUp();
  } catch (...) {
  }
}

TContainerFileSystem::~TContainerFileSystem() {
  // Per-file keys and the last page contents are zeroed before the object goes.
  for (auto& [n, h] : handles_) Wipe(h.key);
  std::fill(pageBuffer_.begin(), pageBuffer_.end(), uint8_t{0});
  handles_.clear();
}

TContainerFileSystem::THandle* TContainerFileSystem::FindHandle(int32_t handle) {
  auto it = handles_.find(handle);
  return it == handles_.end() ? nullptr : &it->second;
}

void TContainerFileSystem::SetError(int code) {
  lastError_ = code;
  // Only disk-full errors raise DiskFullEvent, and only when a listener is set.
  if (code == kErrorDiskFull && DiskFullEvent) DiskFullEvent(*this);
}

// Splits a new path into parent entry and base name. One trailing separator is dropped unless the
// name is a single character. For example, "a\b\c\" gives base "c" and parent FindItem("a\b"),
// "\x" gives the root, and "x" gives currentDir_.
bool TContainerFileSystem::SplitNew(const std::string& name, int32_t* parent, std::string* base) const {
  std::string s = name;
  if (s.size() > 1 && IsSeparator(s.back())) s.pop_back();
  size_t sep = std::string::npos;
  for (size_t i = s.size(); i > 0; --i)
    if (IsSeparator(s[i - 1])) {
      sep = i - 1;
      break;
    }
  if (sep == std::string::npos) {
    *parent = currentDir_;
    *base = s;
  } else {
    *base = s.substr(sep + 1);
    // "\name": the root, as FindFirst reads such paths.
    *parent = sep == 0 ? kRootDir : dir_->FindItem(s.substr(0, sep), currentDir_);
  }
  // Values below kRootDir mean the parent was not found; a non-negative parent must be a
  // directory.
  if (*parent < kRootDir) return false;
  if (*parent >= 0 && !dir_->ReadItem(*parent).isDirectory) return false;
  if (base->empty() || *base == "." || *base == "..") return false;
  // Over-long names are cut to kMaxNameLength rather than refused.
  if (base->size() > kMaxNameLength) base->resize(kMaxNameLength);
  return true;
}

// Builds and adds a fresh record. firstMapPageNo -1 means no pages yet. A directory never gets a
// password even if one is passed. The index is looked up afterwards under the possibly truncated
// base name.
int32_t TContainerFileSystem::AddEntry(const std::string& name, bool directory, const std::string& password,
                                       const std::string& question, const std::string& answer) {
  int32_t parent;
  std::string base;
  if (!SplitNew(name, &parent, &base)) return -1;
  TFileRec rec;
  rec.fileName = base;
  rec.parentID = parent;
  rec.firstMapPageNo = -1;
  rec.creationTime = rec.lastWriteTime = rec.lastAccessTime = NowFileTime();
  if (directory) {
    rec.attributes = kAttrDirectory;
    rec.isDirectory = 1;
  } else if (!password.empty()) {
    rec.hasPassword = 1;
    BuildPasswordRecord(rec.passwordRecord, password, question, answer);
  }
  if (!dir_->AddItem(rec)) {
    // Passed through SetError so that a full disk fires DiskFullEvent.
    SetError(dir_->LastError());
    return -1;
  }
  return dir_->Array().Find(parent, base);
}

int32_t TContainerFileSystem::DoFileCreate(const std::string& name, const std::string& password,
                                         const std::string& question, const std::string& answer) {
  // Returns an entry index, not a handle. An existing file is replaced by deleting it first,
  // inside the caller's transaction.
  int32_t existing = dir_->FindItem(name, currentDir_);
  if (existing >= 0) {
    if (dir_->Array().OpenCount(existing) > 0) return kErrorFileOpen;
    // A directory is never replaced by a file (its entries would be orphaned).
    if (dir_->ReadItem(existing).isDirectory || !DeleteFile(name)) return -1;
  }
  return AddEntry(name, false, password, question, answer);
}

int32_t TContainerFileSystem::DoFileOpen(const std::string& name, uint32_t openMode, const std::string& password,
                                       const std::string& question, const std::string& answer) {
  // The create result is ignored; the lookup below decides whether the open goes on.
  if (openMode == kOpenModeCreate) FileCreate(name, password, question, answer);
  int32_t index = dir_->FindItem(name, currentDir_);
  if (index < 0) return -1;
  TFileRec rec = dir_->ReadItem(index);
  if (rec.isDirectory) return -1;
  std::string key;
  // The given password is tried first. After that the handler, then the prompt, is asked
  // repeatedly until a password fits or the user cancels; with neither set, the open fails.
  if (rec.hasPassword && !CheckPassword(rec.passwordRecord, password, &key)) {
    while (true) {
      std::string given;
      if (PasswordHandler) {
        bool cancel = false;
        PasswordHandler->PasswordEvent(*this, name, cancel, given);
        if (cancel) return -1;
      } else if (PasswordPrompt) {
        if (!PasswordPrompt("Password for \"" + name + "\"", "Enter password: ", given)) return -1;
      } else {
        return -1;
      }
      bool ok = CheckPassword(rec.passwordRecord, given, &key);
      Wipe(given);
      if (ok) break;
    }
  }
  dir_->Array().IncOpen(index);
  // A read-only container keeps its access time unchanged.
  if (!pm_->ReadOnly()) {
    rec.lastAccessTime = NowFileTime();
    dir_->WriteItem(index, rec);
  }
  // Handle numbers only grow, so a closed handle's number is not handed out again by this object.
  int32_t handle = nextHandle_++;
  handles_[handle] = THandle{index, 0, openMode, std::move(key)};
  return handle;
}

void TContainerFileSystem::FileClose(int32_t handle) {
  THandle* h = FindHandle(handle);
  // Unknown handles are ignored.
  if (!h) return;
  dir_->Array().DecOpen(h->entry);
  Wipe(h->key);
  handles_.erase(handle);
}

int64_t TContainerFileSystem::FileSize(int32_t handle) const {
  auto it = handles_.find(handle);
  return it == handles_.end() ? -1 : dir_->ReadItem(it->second.entry).size;
}

std::vector<uint8_t>& TContainerFileSystem::PageBuffer() {
  // One scratch buffer of one page's data size, shared by reads and writes.
  pageBuffer_.resize(static_cast<size_t>(pm_->DataSize()));
  return pageBuffer_;
}

int64_t TContainerFileSystem::DoFileRead(int32_t handle, void* buffer, int64_t count) {
  // Reading past the end returns 0 with lastError_ 0.
  lastError_ = 0;
  THandle* h = FindHandle(handle);
  if (!h) return 0;
  const TFileRec& rec = dir_->ReadItem(h->entry);
  int64_t pos = h->position;
  // The count is clamped to the file's end. For example, with size 10000, position 9000, count
  // 4096 and D 4096, n is 1000. firstPage is 2 and endPage is 3, so one chunk of 1000 bytes is
  // taken from offset 808 of page 2.
  int64_t n = pos + count < rec.size ? count : rec.size - pos;
  if (n <= 0) return 0;
  const int32_t D = pm_->DataSize();
  // The data pages covering the range, straight from the file's page map.
  const std::vector<int32_t>* map = rec.firstMapPageNo == -1 ? nullptr : &ufpm_->GetMaps(rec).data;
  const size_t firstPage = static_cast<size_t>(pos / D);
  const size_t endPage = static_cast<size_t>((pos + n - 1) / D) + 1;
  if (!map || firstPage >= map->size()) throw ECFSError("TContainerFileSystem.FileRead - no pages were found by UFM.");
  // A password-protected file uses the key from its handle; other files use the container key.
  const std::string& key = rec.hasPassword ? h->key : pm_->ContainerKey();
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  for (size_t i = firstPage; i < endPage && i < map->size() && done < n; ++i) {
    const int32_t pageNo = (*map)[i];
    int64_t off = i == firstPage ? pos % D : 0;
    int64_t chunk = std::min<int64_t>(D - off, n - done);
    if (const uint8_t* cached = pm_->CachedPage(pageNo, &key)) {
      std::memcpy(out + done, cached + off, static_cast<size_t>(chunk));
      done += chunk;
      continue;
    }
    // A whole page is read (and decrypted) straight into the caller's buffer.
    bool whole = off == 0 && chunk == D;
    std::vector<uint8_t>& page = PageBuffer();
    TPageRecord r;
    r.data = whole ? out + done : page.data();
    // Pages read whole belong to large transfers and are not kept.
    if (!pm_->ReadPage(r, pageNo, false, &key, -1, !whole)) {
      lastError_ = pm_->LastError();
      // On a failed page the loop stops; the bytes already copied count and the position moves
      // past them.
      break;
    }
    if (!whole) std::memcpy(out + done, page.data() + off, static_cast<size_t>(chunk));
    done += chunk;
  }
  h->position = pos + done;
  return done;
}

// Bytes of the last page past the end of the file may hold what an earlier,
// longer version of the file left there; a file that grows again shows zeros.
bool TContainerFileSystem::ZeroTail(TFileRec& rec, const std::string& key) {
  const int32_t D = pm_->DataSize();
  // Nothing to clear when the size is page-aligned or the file has no pages. For example, with D
  // 4096 and size 5000, map page 1 is read and bytes 904 to 4095 are cleared.
  if (rec.size % D == 0 || rec.firstMapPageNo == -1) return true;
  const auto& m = ufpm_->GetMaps(rec);
  size_t last = static_cast<size_t>((rec.size - 1) / D);
  if (last >= m.data.size()) return true;
  std::vector<uint8_t> page(static_cast<size_t>(D));
  TPageRecord r;
  r.data = page.data();
  int32_t pageNo = m.data[last];
  if (!pm_->ReadPage(r, pageNo, false, &key, -1)) return false;
  int64_t off = rec.size % D;
  bool dirty = std::any_of(page.begin() + off, page.end(), [](uint8_t b) { return b != 0; });
  // The page is rewritten only if a nonzero byte lies past the end.
  if (!dirty) return true;
  std::fill(page.begin() + off, page.end(), 0);
  r.header.nextPage = -1;
  r.header.kind = static_cast<uint8_t>(TPageKind::UserData);
  r.header.encryptionType = rec.hasPassword ? 1 : pm_->Header().encryptionType;
  r.header.checksumKind = 0;
  return pm_->WritePage(r, pageNo, &key, -1);
}

int64_t TContainerFileSystem::DoFileWrite(int32_t handle, const void* buffer, int64_t count) {
  lastError_ = 0;
  THandle* h = FindHandle(handle);
  if (count <= 0 || !h) return 0;
  TFileRec rec = dir_->ReadItem(h->entry);
  const std::string& key = rec.hasPassword ? h->key : pm_->ContainerKey();
  int64_t pos = h->position;
  // Guards pos + count against int64 overflow.
  if (pos > std::numeric_limits<int64_t>::max() - count) return 0;
  // Writing beyond the end first clears the old tail, so the bytes between the old size and pos do
  // not show stale data.
  if (pos > rec.size && !ZeroTail(rec, key)) {
    lastError_ = pm_->LastError();
    return 0;
  }
  std::vector<int32_t> pages;
  // Pages for the whole range are obtained before any byte is written; a failure goes through
  // SetError, which may fire DiskFullEvent.
  if (!ufpm_->GetPagesForRange(rec, true, count, pos, &pages)) {
    SetError(ufpm_->LastError());
    return 0;
  }
  const int32_t D = pm_->DataSize();
  const uint8_t encryption = rec.hasPassword ? 1 : pm_->Header().encryptionType;
  std::vector<uint8_t>& page = PageBuffer();
  const auto* in = static_cast<const uint8_t*>(buffer);
  TPageHeader userHeader;
  userHeader.nextPage = -1;
  userHeader.kind = static_cast<uint8_t>(TPageKind::UserData);
  userHeader.encryptionType = encryption;
  userHeader.checksumKind = 0;
  int64_t done = 0;
  for (size_t i = 0; i < pages.size() && done < count; ++i) {
    // Only the first page starts mid-page. For example, with pos 5000, count 5000 and D 4096, page
    // 0 takes 3192 bytes at offset 904 and page 1 takes 1808 bytes at offset 0.
    int64_t off = i == 0 ? pos % D : 0;
    int64_t chunk = std::min<int64_t>(D - off, count - done);
    // A piece of a page whose image is cached changes the image in place.
    if (pm_->WritePagePart(pages[i], &key, userHeader, static_cast<int32_t>(off), in + done, static_cast<int32_t>(chunk))) {
      done += chunk;
      continue;
    }
    TPageRecord r;
    r.data = page.data();
    const bool whole = off == 0 && chunk == D;
    // A partial page is read first so that the bytes around the new piece are kept.
    if (!whole && !pm_->ReadPage(r, pages[i], false, &key, -1)) {
      lastError_ = pm_->LastError();
      break;
    }
    // An unencrypted whole page is written from the caller's buffer, which
    // the write then only reads; encryption works on a copy. Whole pages
    // belong to large transfers and go to the file at once.
    if (whole && encryption == 0) r.data = const_cast<uint8_t*>(in + done);
    else std::memcpy(page.data() + off, in + done, static_cast<size_t>(chunk));
    r.header = userHeader;
    if (!(whole ? pm_->WriteWholePageThrough(r, pages[i], &key) : pm_->WritePage(r, pages[i], &key, -1))) {
      lastError_ = pm_->LastError();
      break;
    }
    done += chunk;
  }
  h->position = pos + done;
  // A read-only container writes nothing, its directory included.
  if (pm_->ReadOnly()) return done;
  // The size only grows here; shrinking needs FileSetSize.
  if (h->position > rec.size) rec.size = h->position;
  rec.lastWriteTime = NowFileTime();
  dir_->WriteItem(h->entry, rec);
  return done;
}

int64_t TContainerFileSystem::FileSeek(int32_t handle, int origin, int64_t offset) {
  THandle* h = FindHandle(handle);
  if (!h) return -1;
  int64_t p = h->position;
  // Origin 0 is absolute, 1 is relative to the position and 2 is relative to the size; any other
  // origin leaves p unchanged and returns it.
  if (origin == 0) p = offset;
  else if (origin == 1) p = h->position + offset;
  else if (origin == 2) p = dir_->ReadItem(h->entry).size + offset;
  // Negative targets are refused and the position stays; positions past the end are allowed.
  if (p < 0) return -1;
  h->position = p;
  return p;
}

int64_t TContainerFileSystem::DoFileSetSize(int32_t handle, int64_t size) {
  THandle* h = FindHandle(handle);
  // A negative size is reported with the same code as an unknown handle.
  if (!h || size < 0) return kErrorUnknownHandle;
  TFileRec rec = dir_->ReadItem(h->entry);
  const std::string& key = rec.hasPassword ? h->key : pm_->ContainerKey();
  // Growing clears the old tail first, as DoFileWrite does.
  if (size > rec.size && !ZeroTail(rec, key)) {
    lastError_ = pm_->LastError();
    return lastError_;
  }
  if (!ufpm_->SetFileSize(rec, true, size)) {
    SetError(ufpm_->LastError());
    return lastError_;
  }
  rec.size = size;
  rec.lastWriteTime = NowFileTime();
  dir_->WriteItem(h->entry, rec);
  // The position moves to the new end.
  h->position = size;
  return size;
}


bool TContainerFileSystem::DoDeleteFile(const std::string& name) {
  int32_t index = dir_->FindItem(name, currentDir_);
  // Missing entries and entries that are open are not deleted.
  if (index < 0 || dir_->Array().OpenCount(index) > 0) return false;
  // A directory that still has entries stays: they would be orphaned.
  if (dir_->Array().HasChildren(index)) return false;
  TFileRec rec = dir_->ReadItem(index);
  // The entry is only marked deleted and kept in the array, so indexes of other entries stay
  // valid.
  rec.deleted = 1;
  rec.lastWriteTime = rec.lastAccessTime = NowFileTime();
  if (rec.firstMapPageNo != -1) {
    // Only pages nothing else holds are freed, so that removing an entry
    // whose map is damaged never frees a page of another file or of the
    // container's own structures.
    std::vector<bool> claimed(static_cast<size_t>(std::max(pm_->Header().pageCount, 1)), false);
    claimed[0] = true;
    auto claim = [&](int64_t p) {
      if (p >= 0 && p < static_cast<int64_t>(claimed.size())) claimed[static_cast<size_t>(p)] = true;
    };
    for (int32_t p : fsm_->PFSPageMap()) claim(p);
    for (int32_t g : fsm_->GAMPageMap()) {
      claim(g);
      // The page after each GAM page is claimed as well.
      claim(static_cast<int64_t>(g) + 1);
    }
    for (int32_t p : dir_->Pages()) claim(p);
    for (int32_t i = 0; i < dir_->Array().Count(); ++i) {
      const TFileRec& other = dir_->ReadItem(i);
      if (i != index && !other.deleted && other.firstMapPageNo != -1) ufpm_->ClaimChain(other, claimed);
    }
    ufpm_->ReleaseAll(rec, claimed);
  }
  rec.size = 0;
  dir_->WriteItem(index, rec);
  return true;
}

// The new name may exist only when CompareNames finds the two names equal. Open entries are not
// renamed.
bool TContainerFileSystem::DoRenameFile(const std::string& oldName, const std::string& newName) {
  int32_t target = dir_->FindItem(newName, currentDir_);
  int32_t index = dir_->FindItem(oldName, currentDir_);
  if (target >= 0 && CompareNames(oldName, newName) != 0) return false;
  if (index < 0 || dir_->Array().OpenCount(index) > 0) return false;
  std::string s = newName;
  if (s.size() > 1 && IsSeparator(s.back())) s.pop_back();
  size_t sep = std::string::npos;
  for (size_t i = s.size(); i > 0; --i)
    if (IsSeparator(s[i - 1])) {
      sep = i - 1;
      break;
    }
  int32_t parent = currentDir_;
  std::string base = s;
  if (sep != std::string::npos) {
    base = s.substr(sep + 1);
    if (sep == 0) {
      parent = kRootDir;
    } else {
      std::string dirPart = s.substr(0, sep);
      try {
        // Missing parent directories are created inside this transaction; a failure to do so makes
        // the rename fail.
        if (!DoDirExists(dirPart)) ForceDirectories(dirPart);
      } catch (const ECFSError&) {
        return false;
      }
      parent = dir_->FindItem(dirPart, currentDir_);
      if (parent < kRootDir || (parent >= 0 && !dir_->ReadItem(parent).isDirectory)) return false;
    }
  }
  if (base.empty()) return false;
  // A directory cannot move into itself or below itself.
  for (int32_t p = parent, steps = 0; p >= 0 && steps <= dir_->Array().Count(); p = dir_->ReadItem(p).parentID, ++steps)
    if (p == index) return false;
  TFileRec rec = dir_->ReadItem(index);
  // The entry is written once as deleted under its old name and parent, then again live under the
  // new ones.
  rec.deleted = 1;
  dir_->WriteItem(index, rec);
  // The index stays the same, so children of a moved directory keep their parentID and move with
  // it.
  rec.parentID = parent;
  rec.fileName = base.substr(0, kMaxNameLength);
  rec.deleted = 0;
  rec.lastWriteTime = rec.lastAccessTime = NowFileTime();
  dir_->WriteItem(index, rec);
  return true;
}


void TContainerFileSystem::FillSearch(TSearchRec& result, int32_t index) const {
  const TFileRec& r = dir_->ReadItem(index);
  result.Name = r.fileName;
  // Size keeps only the low 32 bits; FindData carries the full size. For example, 5368709120 bytes
  // gives nFileSizeHigh 1 and nFileSizeLow 1073741824.
  result.Size = static_cast<int32_t>(static_cast<uint32_t>(r.size));
  result.Attr = static_cast<int32_t>(r.attributes);
  result.Time = FileTimeToLocalDosDateTime(r.lastWriteTime);
  result.FindData.dwFileAttributes = r.attributes;
  result.FindData.ftCreationTime = r.creationTime;
  result.FindData.ftLastAccessTime = r.lastAccessTime;
  result.FindData.ftLastWriteTime = r.lastWriteTime;
  result.FindData.nFileSizeHigh = static_cast<uint32_t>(static_cast<uint64_t>(r.size) >> 32);
  result.FindData.nFileSizeLow = static_cast<uint32_t>(r.size);
  result.FindData.cFileName = r.fileName;
}

int TContainerFileSystem::DoFindFirst(const std::string& path, uint32_t attributes, TSearchRec& result) {
  auto matches = dir_->FindMatches(path, attributes, currentDir_);
  // A null match list means the path itself was not found, while an empty one means nothing
  // matched.
  if (!matches) return kFindPathNotFound;
  if (matches->empty()) return kFindNoMoreFiles;
  int32_t id = nextSearch_++;
  // The bits of 30 not asked for; for example, attributes 16 gives 14.
  result.ExcludeAttr = static_cast<int32_t>((attributes & 30u) ^ 30u);
  result.FindHandle = id;
  int32_t first = (*matches)[0];
  // The first match is returned now, so the stored cursor starts at 1.
  searches_[id] = {std::move(*matches), 1};
  FillSearch(result, first);
  return 0;
}

int TContainerFileSystem::DoFindNext(TSearchRec& result) {
  auto it = searches_.find(result.FindHandle);
  if (it == searches_.end()) return kFindNoMoreFiles;
  auto& [list, next] = it->second;
  while (next < list.size()) {
    int32_t index = list[next++];
    // Entries deleted since FindFirst, or beyond the current array, are skipped.
    if (index < dir_->Array().Count() && !dir_->ReadItem(index).deleted) {
      FillSearch(result, index);
      return 0;
    }
  }
  return kFindNoMoreFiles;
}

void TContainerFileSystem::FindClose(TSearchRec& result) {
  searches_.erase(result.FindHandle);
  result.FindHandle = -1;
}

bool TContainerFileSystem::DoDirExists(const std::string& path) {
  // The root names and "." always exist.
  if (path == "\\" || path == "/" || path == ".") return true;
  auto matches = dir_->FindMatches(path, kAttrDirectory, currentDir_);
  if (!matches) return false;
  for (int32_t i : *matches)
    if (dir_->ReadItem(i).attributes & kAttrDirectory) return true;
  return false;
}

bool TContainerFileSystem::DoCreateDir(const std::string& path) {
  // Existing directories count as success; a file of that name is a failure.
  if (DoDirExists(path)) return true;
  if (dir_->FindItem(path, currentDir_) >= 0) return false;  // a file of that name
  return AddEntry(path, true, std::string(), std::string(), std::string()) >= 0;
}

void TContainerFileSystem::DoForceDirectories(const std::string& path) {
  std::string prefix;
  size_t start = 0;
  // A leading separator anchors the path at the root. For example, "/a//b" creates "\a" and then
  // "\a\b", skipping the empty component.
  if (!path.empty() && IsSeparator(path[0])) {
    prefix.assign(1, '\\');
    start = 1;
  }
  while (start < path.size()) {
    size_t end = start;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    std::string comp = path.substr(start, end - start);
    if (!comp.empty()) {
      std::string sub = prefix.empty() || prefix == "\\" ? prefix + comp : prefix + "\\" + comp;
      // The throw escapes to ForceDirectories, whose TOp then aborts.
      if (!DoDirExists(sub) && !CreateDir(sub)) throw ECFSError("TDIRManager.ForceDirectories - ForceDirectories error!");
      prefix = sub;
    }
    start = end + 1;
  }
}


// --- operations: each one a transaction (see TOp) ------------------------------

int32_t TContainerFileSystem::FileCreate(const std::string& name, const std::string& password,
                                         const std::string& question, const std::string& answer) {
  TOp op(*this);
  const int32_t r = DoFileCreate(name, password, question, answer);
  // Any negative result, including kErrorFileOpen, counts as failure, so a file already deleted
  // for replacement is restored.
  return op.End(r, r >= 0);
}

int32_t TContainerFileSystem::FileOpen(const std::string& name, uint32_t openMode, const std::string& password,
                                       const std::string& question, const std::string& answer) {
  TOp op(*this);
  // ok is left true, so whatever the open changed, such as a file made by create mode or the
  // access time, is kept even when it returns -1.
  return op.End(DoFileOpen(name, openMode, password, question, answer));
}

int64_t TContainerFileSystem::FileRead(int32_t handle, void* buffer, int64_t count) {
  // Read-only: the TOp catches up first but never commits or aborts.
  TOp op(*this, true);
  return op.End(DoFileRead(handle, buffer, count));
}

int64_t TContainerFileSystem::FileWrite(int32_t handle, const void* buffer, int64_t count) {
  TOp op(*this);
  const int64_t r = DoFileWrite(handle, buffer, count);
  // A short write counts as failure, and with a journal every page it touched is undone. A handle
  // that no longer exists changes nothing and is not treated as a failure.
  return op.End(r, r == std::max<int64_t>(count, 0) || FindHandle(handle) == nullptr);
}

int64_t TContainerFileSystem::FileSetSize(int32_t handle, int64_t size) {
  TOp op(*this);
  const int64_t r = DoFileSetSize(handle, size);
  // An unknown handle changes nothing and is not treated as a failure.
  return op.End(r, r >= 0 || r == kErrorUnknownHandle);
}

bool TContainerFileSystem::DeleteFile(const std::string& name) {
  TOp op(*this);
  return op.End(DoDeleteFile(name));
}

bool TContainerFileSystem::RenameFile(const std::string& oldName, const std::string& newName) {
  TOp op(*this);
  return op.End(DoRenameFile(oldName, newName));
}

bool TContainerFileSystem::CreateDir(const std::string& path) {
  TOp op(*this);
  return op.End(DoCreateDir(path));
}

void TContainerFileSystem::ForceDirectories(const std::string& path) {
  TOp op(*this);
  DoForceDirectories(path);
  op.End(0);
}

void TContainerFileSystem::Flush() {
  TOp op(*this);
  // A journalled container writes at the operation's end, its commit point.
  if (!pm_->Journal()) pm_->Flush();
  op.End(0);
}

bool TContainerFileSystem::FileExists(const std::string& name) {
  TOp op(*this, true);
  // True for directories as well as files.
  return op.End(dir_->FindItem(name, currentDir_) >= 0);
}

int TContainerFileSystem::FindFirst(const std::string& path, uint32_t attributes, TSearchRec& result) {
  TOp op(*this, true);
  return op.End(DoFindFirst(path, attributes, result));
}

// A search begun before a rollback ends with it.
int TContainerFileSystem::FindNext(TSearchRec& result) {
  TOp op(*this, true);
  return op.End(DoFindNext(result));
}

bool TContainerFileSystem::DirExists(const std::string& path) {
  TOp op(*this, true);
  return op.End(DoDirExists(path));
}

}  // namespace gl::edb
