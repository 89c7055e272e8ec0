/*
 * Copies every readable user file and directory of a damaged container into a new one.
 * SalvageContainer opens the source with kReadOnly and takes its page size and extent count from
 * the source header. It creates the target with those values, and with the password only when the
 * source is encrypted. It then runs TSalvager inside one journal batch, committing only after the
 * whole walk and a Flush. TSalvager lists one directory, recreates its subdirectories, copies its
 * files in kPiece chunks and only then descends. Unreadable files go into the report; any failure
 * to write the target throws, and SalvageContainer then unlinks the target and its journal.
 */
#include "edb/container/container_salvage.h"

#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "edb/container/container_fs.h"
#include "edb/core/cfs_error.h"
#include "journal/batch.h"
#include "journal/file_system.h"
#include "journal/journal.h"

namespace gl::edb {
namespace {

// Upper bound of one read and one write during a copy; buffer_ is allocated at this size once.
constexpr int64_t kPiece = 1 << 16;
constexpr uint32_t kReadOnly = 0x40;

class TSalvager {
 public:
  TSalvager(TContainerFileSystem& from, TContainerFileSystem& to) : from_(from), to_(to), buffer_(kPiece) {}

  TSalvageReport Run() {
    Walk("", "");
    return report_;
  }

 private:
  // The entries of one directory ("" the root), then its subdirectories.
  void Walk(const std::string& dir, const std::string& shown) {
    std::vector<std::pair<std::string, std::string>> subdirs;
    TSearchRec r;
    // Passing kAttrDirectory lists directories alongside plain files; the loop ends at the first
    // nonzero result, such as no more files or path not found.
    for (int rc = from_.FindFirst(dir + "\\*", kAttrDirectory, r); rc == 0; rc = from_.FindNext(r)) {
      // Root entries take bare names; the container path uses backslashes while the reported name
      // uses slashes.
      const std::string path = dir.empty() ? r.Name : dir + "\\" + r.Name;
      if (r.Attr & kAttrDirectory) {
        if (!to_.CreateDir(path)) throw ECFSError("the directory \"" + path + "\" cannot be made in the new container");
        ++report_.directories;
        subdirs.emplace_back(path, shown + r.Name + "/");
      } else {
        Copy(path, shown + r.Name);
      }
    }
    from_.FindClose(r);
    // Subdirectories are walked only after FindClose, so at most one search on the source is open
    // at a time.
    for (const auto& [d, s] : subdirs) Walk(d, s);
  }

  void Copy(const std::string& path, const std::string& shown) {
    // A file that cannot be opened is only reported as lost; the walk goes on.
    const int32_t in = from_.FileOpen(path, kReadOnly);
    if (in < 0) {
      report_.lost.push_back(shown + ": cannot be opened (error " + std::to_string(from_.LastError()) + ")");
      return;
    }
    const int32_t out = to_.FileOpen(path, kOpenModeCreate);
    if (out < 0) {
      from_.FileClose(in);
      throw ECFSError("\"" + path + "\" cannot be made in the new container (error " + std::to_string(to_.LastError()) + ")");
    }
    std::string why;
    int64_t done = 0;
    const int64_t size = from_.FileSize(in);
    // A nonempty reason ends the copy at the first failed read.
    while (done < size && why.empty()) {
      const int64_t want = std::min(kPiece, size - done);
      int64_t got = 0;
      try {
        got = from_.FileRead(in, buffer_.data(), want);
      } catch (const std::exception& e) {
        why = e.what();
        break;
      }
      // Only the bytes actually read are written; a short write to the target is fatal, and both
      // handles are closed before throwing.
      if (got > 0 && to_.FileWrite(out, buffer_.data(), got) != got) {
        from_.FileClose(in);
        to_.FileClose(out);
        throw ECFSError("\"" + path + "\" cannot be written to the new container (error " +
                        std::to_string(to_.LastError()) + ")");
      }
      done += std::max<int64_t>(got, 0);
      // Example: size 100000, first want 65536, got 4096, so done is 4096 and the reason names
      // byte 4096.
      if (got < want)
        why = "the page holding byte " + std::to_string(done) + " cannot be read (error " +
              std::to_string(from_.LastError()) + ")";
    }
    from_.FileClose(in);
    to_.FileClose(out);
    // A partly copied file is deleted from the target, so no partial entry survives.
    if (!why.empty()) {
      report_.lost.push_back(shown + ": " + why);
      if (!to_.DeleteFile(path)) throw ECFSError("\"" + path + "\" cannot be removed from the new container");
      return;
    }
    ++report_.copied;
    report_.bytes += size;
  }

  TContainerFileSystem& from_;
  TContainerFileSystem& to_;
  std::vector<uint8_t> buffer_;
  TSalvageReport report_;
};

// A new container that failed; big enough for part files it is not, as the
// copy stops at the first failed write.
void RemoveContainer(const std::string& file) {
  journal::Fs().Unlink(file);
  journal::Fs().Unlink(journal::JournalPathFor(file));
}

}  // namespace

TSalvageReport SalvageContainer(const std::string& from, const std::string& password, const std::string& to) {
  struct stat st {};
  // The target must not exist; a successful stat means something is already there.
  if (::stat(to.c_str(), &st) == 0) throw ECFSError(to + " exists already");
  TContainerFileSystem source(from, kReadOnly, false, password, 4096, 8);
  // Both values are read from the opened source's header, so the target gets the source's real
  // geometry rather than 4096 and 8.
  const int32_t pageSize = source.Pages().Header().pageSize, extent = source.Pages().Header().extentPageCount;
  try {
    TContainerFileSystem target(to, kOpenModeCreate, false, source.IsEncrypted() ? password : std::string(), pageSize,
                                extent);
    journal::TBatch batch;
    TSalvageReport report = TSalvager(source, target).Run();
    target.Flush();
    batch.Commit();
    return report;
  } catch (...) {
    // This runs for any exception, including one from creating the target, and the exception is
    // rethrown.
    RemoveContainer(to);
    throw;
  }
}

}  // namespace gl::edb
