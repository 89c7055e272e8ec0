/*
 * Adapts the container library's files to the table engine: each TStoreTableFile wraps one open
 * TAbstractFile and returns it to its store when destroyed, while the two stores decide which
 * store opens a file. Offsets are checked against the 32-bit limit before any seek.
 * TRoutedTableStore asks for the current mode on each call and, in memory mode, copies a table
 * from the database store on its first open.
 */
#include "edb/tables/store_table_files.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "dataset/errors.h"

namespace gl::edb {
namespace {

// The largest position a 32-bit TAbstractFile can address.
constexpr int64_t kMaxPos = std::numeric_limits<int32_t>::max();

}  // namespace

TStoreTableFile::~TStoreTableFile() {
  // A destructor must not throw, so a failed close is swallowed.
  try {
    store_.CloseFile(file_);
  } catch (...) {
    // Closing flushes; a failure here has nowhere to go but the next open.
  }
}

int64_t TStoreTableFile::Size() { return file_->GetSize(); }

void TStoreTableFile::SetSize(int64_t size) {
  if (size < 0 || size > kMaxPos) throw EDatabaseError("TAbstractFile.WriteBuffer - Stream write error");
  file_->SetSize(static_cast<int32_t>(size));
}

size_t TStoreTableFile::ReadAt(int64_t offset, uint8_t* buf, size_t n) {
  if (offset < 0 || offset > kMaxPos) return 0;
  const int64_t room = kMaxPos - offset;
  // Reads stop at the limit: at offset kMaxPos-10 a request for 100 bytes reads at most 10.
  const int32_t count = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(n), room));
  if (file_->Seek(static_cast<int32_t>(offset), 0) != offset) return 0;
  const int32_t got = file_->Read(buf, count);
  return got > 0 ? static_cast<size_t>(got) : 0;
}

size_t TStoreTableFile::WriteAt(int64_t offset, const uint8_t* buf, size_t n) {
  if (n == 0) return 0;
  // A write that would end past the limit is refused whole with 0 rather than split.
  if (offset < 0 || offset > kMaxPos || static_cast<int64_t>(n) > kMaxPos - offset) return 0;
  // Seeking past the end of a file does not grow it everywhere; fill the gap.
  const int32_t size = file_->GetSize();
  if (offset > size) {
    if (file_->Seek(size, 0) != size) return 0;
    // The gap goes out from a zero buffer of at most 64 KiB: a write at 200000 into a 100-byte
    // file first writes three 65536-byte pieces and one of 3292.
    const std::vector<uint8_t> zeros(std::min<size_t>(static_cast<size_t>(offset - size), 65536));
    for (int64_t left = offset - size; left > 0;) {
      const int32_t piece = static_cast<int32_t>(std::min<int64_t>(left, static_cast<int64_t>(zeros.size())));
      if (file_->Write(zeros.data(), piece) != piece) return 0;
      left -= piece;
    }
  }
  if (file_->Seek(static_cast<int32_t>(offset), 0) != offset) return 0;
  const int32_t put = file_->Write(buf, static_cast<int32_t>(n));
  return put > 0 ? static_cast<size_t>(put) : 0;
}

std::unique_ptr<TTableFile> TPlainTableStore::OpenFile(const std::string& name, bool create, bool readOnly,
                                                       bool exclusive) {
  TAbstractFile* f = store_.OpenFile(name, create, readOnly, exclusive);
  return std::make_unique<TStoreTableFile>(store_, f);
}

TAbstractPlainFileSystem& TRoutedTableStore::Current() {
  TAbstractPlainFileSystem* s = storeFor_(mode_());
  if (!s) throw EDatabaseError("TEdbDatabaseManager.OpenFile - no file store.");
  return *s;
}

bool TRoutedTableStore::FileExists(const std::string& name) {
  TAbstractPlainFileSystem& s = Current();
  if (s.FileExists(name)) return true;
  // A table held in memory exists when its database has it.
  if (mode_() == 3) {
    TAbstractPlainFileSystem* db = storeFor_(0);
    return db && db != &s && db->FileExists(name);
  }
  return false;
}

std::unique_ptr<TTableFile> TRoutedTableStore::OpenFile(const std::string& name, bool create, bool readOnly,
                                                        bool exclusive) {
  TAbstractPlainFileSystem& s = Current();
  // Only opening an existing table in memory mode copies; creating one, or a file already in
  // memory, goes straight to the store.
  if (mode_() == 3 && !create && !s.FileExists(name)) {
    TAbstractPlainFileSystem* db = storeFor_(0);
    if (db && db != &s && db->FileExists(name)) {
      TAbstractFile* src = db->OpenFile(name, false, true, false);
      try {
        // The copy is closed at once so the open below applies the caller's own flags; src is
        // closed on success and on failure.
        TAbstractFile* dst = s.OpenFile(name, true, false, false);
        dst->CopyFrom(*src, 0);
        s.CloseFile(dst);
      } catch (...) {
        db->CloseFile(src);
        throw;
      }
      db->CloseFile(src);
    }
  }
  TAbstractFile* f = s.OpenFile(name, create, readOnly, exclusive);
  return std::make_unique<TStoreTableFile>(s, f);
}

}  // namespace gl::edb
