// TFaultFs: a file system for crash tests. It passes every call to the real
// POSIX one (real files, normally in a test's TempDir) and on top can
//
//  * count the calls that change files. "Write calls" are PWrite, Truncate,
//    Allocate (with or without keepSize), Unlink, Rename, OpenUnnamed,
//    LinkAt and their *At forms, and an Open (or OpenAt) with O_CREAT or
//    O_TRUNC when it creates the file or empties a non-empty one.
//    Sync and SyncDir are "sync calls", counted apart. Counters count every
//    call the code makes, whether it took effect or not, and are kept in
//    total and per path (the file's name at the time of the call);
//  * stop at write call k as `kill -9` would (StopAt): call k and every
//    later write or sync call have no effect. They report success, so the
//    code runs on harmlessly (its reads still see the old bytes, so the
//    result of the interrupted operation means nothing), or, with
//    TStopMode::kThrow, call k throws TSimulatedCrash and the later calls
//    are silent no-ops. An Open that would create a file after the stop
//    returns a descriptor of an anonymous empty file. Reads, Close, Stat,
//    FStat, Dup and the locks keep working;
//  * cut the power (PowerCut): every file goes back to its durable state.
//    Data and length are durable as of the file's last Sync; a creation,
//    unlink or rename is durable only after SyncDir of the folder of each
//    name involved. Files created since are removed, unlinked ones come
//    back with their durable bytes, renames are undone. With a seed, a
//    random subset of the unsynced writes, truncations and extensions of
//    each file is kept, applied in their original order on top of its
//    durable bytes (the same seed keeps the same subset). Names are not
//    subject to the subset: their unsynced changes are always undone;
//  * fail write call k with an errno such as ENOSPC or EIO (FailAt; the
//    call returns -errno without effect, later calls work), every write
//    call from k on (FailFrom, a full disk), or sync call k (FailSyncAt:
//    nothing becomes durable by that call).
//
// The *At calls resolve their names against the folders opened with
// OpenDir; an unnamed file (OpenUnnamed) counts as created, and its name
// (LinkAt) as a name created in its folder.
//
// A power cut is a restart of the machine too: from then on the POSIX file
// system reports another boot (journal::SimulateRestart).
//
// Durable state is tracked per file (by inode, with its current name): the
// first change after a sync saves a copy of the file's bytes, later changes
// are logged; a file that loses its name keeps a copy so a power cut can
// bring it back. Test files are small, copies are cheap. Everything on
// disk when the layer first sees it counts as durable; while the layer is
// installed, change the files only through it. Folders are not tracked:
// create them before the run. Writes are logged at the offset given, so
// O_APPEND descriptors are not modelled.
//
// Crash sweep, one run per k (fresh fixture files and a fresh TFaultFs each
// time, or Restart/PowerCut in between):
//
//   gl::test::TFaultFs faults;
//   gl::journal::SetFs(&faults);
//   faults.StopAt(k);                  // or StopAtSync(k), FailAt(k, ENOSPC)
//   { open the engine; run the operation; ignore its result }  // engine gone
//   bool reached = faults.Crashed();   // false: the operation has < k calls
//   faults.PowerCut(seed);             // power cut; Restart() for a kill
//   gl::journal::SetFs(nullptr);       // or keep the layer, with a new
//                                      // plan, to crash the recovery too
//   reopen; check the data is the old state or the new one, never a mix
//
// The sweep runs k = 1 .. WriteCalls() of an undisturbed run (+1 to see
// the whole operation), and with PowerCut also k = 1 .. SyncCalls() with
// StopAtSync, since a power cut right before a sync loses more than one
// right after it. Every descriptor opened through the layer must be closed
// through it (destroy the engine objects while the layer is still set)
// before PowerCut or Restart; they throw std::logic_error otherwise. A
// descriptor opened before the layer was set is taken over at its first
// write or sync call through the layer and then counts as opened through it.
// kThrow is for code that makes no write call in a destructor: a
// destructor that throws ends the process.
//
// Calls may come from several threads; the bookkeeping is serialised.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "journal/file_system.h"

namespace gl::test {

// Thrown at the stopping call with TStopMode::kThrow. Deliberately not a
// std::exception, so that `catch (const std::exception&)` in the code under
// test lets it through.
struct TSimulatedCrash {
  uint64_t call = 0;  // number of the write (or sync) call that was stopped
};

enum class TStopMode { kSilent, kThrow };

class TFaultFs final : public journal::TFileSystem {
 public:
  TFaultFs();
  // Restores the POSIX file system if this one is still installed.
  ~TFaultFs() override;
  TFaultFs(const TFaultFs&) = delete;
  TFaultFs& operator=(const TFaultFs&) = delete;

  // Faults. Call numbers start at 1 and count from construction or the last
  // ResetCounters, Restart or PowerCut. One plan at a time: each call
  // replaces the previous one.
  void StopAt(uint64_t writeCall, TStopMode mode = TStopMode::kSilent);
  void StopAtSync(uint64_t syncCall, TStopMode mode = TStopMode::kSilent);
  void FailAt(uint64_t writeCall, int err);
  void FailFrom(uint64_t writeCall, int err);
  void FailSyncAt(uint64_t syncCall, int err);
  void ClearFaults();
  // Whether a stop has happened.
  bool Crashed() const;

  // A restart after a kill: the files stay as they are and so does what
  // is durable; the stop, the plan and the counters are cleared.
  void Restart();
  // A power cut and restart: see the top of the file. keepSeed: keep a
  // seeded random subset of the unsynced data changes.
  void PowerCut(std::optional<uint64_t> keepSeed = std::nullopt);

  // Counters.
  uint64_t WriteCalls() const;
  uint64_t SyncCalls() const;  // Sync and SyncDir
  uint64_t WriteCallsFor(const std::string& path) const;  // Rename counts for both names
  uint64_t BytesWrittenTo(const std::string& path) const;  // PWrite byte counts
  uint64_t SyncCountFor(const std::string& path) const;
  uint64_t SyncDirCountFor(const std::string& dir) const;
  void ResetCounters();
  // Descriptors opened through the layer and not yet closed.
  size_t OpenDescriptors() const;

  int Open(const std::string& path, int flags, unsigned mode = 0644) override;
  int OpenDir(const std::string& path) override;
  int OpenAt(int dirFd, const std::string& name, int flags, unsigned mode = 0644) override;
  int OpenUnnamed(int dirFd, unsigned mode) override;
  int LinkAt(int fd, int dirFd, const std::string& name) override;
  int UnlinkAt(int dirFd, const std::string& name) override;
  int RenameAt(int dirFd, const std::string& from, const std::string& to) override;
  int StatAt(int dirFd, const std::string& name, journal::TFileStat* out) override;
  int ListDir(int dirFd, std::vector<std::string>* names) override;
  int Identify(int fd, journal::TFileIdentity* out) override;
  std::string BootId() override;
  int Close(int fd) override;
  int Dup(int fd) override;
  int64_t PRead(int fd, void* buffer, size_t count, int64_t offset) override;
  int64_t PWrite(int fd, const void* buffer, size_t count, int64_t offset) override;
  int Truncate(int fd, int64_t size) override;
  int Allocate(int fd, int64_t offset, int64_t length, bool keepSize) override;
  int Sync(int fd) override;
  int SyncDir(const std::string& dir) override;
  int Unlink(const std::string& path) override;
  int Rename(const std::string& from, const std::string& to) override;
  int Stat(const std::string& path, journal::TFileStat* out) override;
  int FStat(int fd, journal::TFileStat* out) override;
  int Lock(int fd, journal::TLockType type) override;
  int Unlock(int fd) override;
  int LockHeldElsewhere(int fd, journal::TLockType type) override;

 private:
  struct TInode;
  using TInodePtr = std::shared_ptr<TInode>;
  using TKey = std::pair<uint64_t, uint64_t>;
  enum class TVerdict { kApply, kSkip, kFail };
  struct TPlan {
    enum class TKind { kNone, kStop, kFailAt, kFailFrom } kind = TKind::kNone;
    bool onSync = false;
    uint64_t call = 0;
    TStopMode mode = TStopMode::kSilent;
    int err = 0;
  };
  struct TCounters {
    uint64_t writeCalls = 0;
    uint64_t bytes = 0;
    uint64_t syncs = 0;
    uint64_t dirSyncs = 0;
  };

  // The path of `name` in a folder opened with OpenDir ("" when unknown).
  std::string PathIn(int dirFd, const std::string& name) const;
  // Open and OpenAt: `open` makes the call, `stat` looks at the name first.
  int OpenTracked(const std::string& path, int flags, unsigned mode, const std::function<int(int)>& open,
                  const std::function<int(journal::TFileStat*)>& stat);
  int UnlinkTracked(const std::string& path, const std::function<int()>& unlink,
                    const std::function<int(journal::TFileStat*)>& stat);
  int RenameTracked(const std::string& from, const std::string& to, const std::function<int()>& rename,
                    const std::function<int(const std::string&, journal::TFileStat*)>& stat);
  TVerdict Decide(bool sync, int* err);
  // Whether the call is failed or skipped rather than applied; `result` is
  // then what it returns (a skipped call pretends to succeed: `skipped`).
  bool Intercepted(bool sync, int64_t skipped, int64_t* result);
  uint64_t PathCounter(const std::string& path, uint64_t TCounters::*field) const;
  int Track(int fd, const std::string& path, bool created);
  TInodePtr ForFd(int fd, bool* ghost);
  TInodePtr AtPath(const std::string& path, const journal::TFileStat& st);
  void Unname(const TInodePtr& inode);
  void RequireNoDescriptors(const char* what) const;
  void ResetRun();

  mutable std::mutex mutex_;
  TPlan plan_;
  bool crashed_ = false;
  uint64_t writeCalls_ = 0;
  uint64_t syncCalls_ = 0;
  uint64_t changes_ = 0;  // data changes logged since the last power cut
  std::map<std::string, TCounters> perPath_;
  // Files that have a name or an open descriptor, by inode.
  std::map<TKey, TInodePtr> inodes_;
  // Names changed since their folder's last SyncDir, with the file each one
  // names durably (nullptr: none).
  std::map<std::string, TInodePtr> names_;
  // Open descriptors; nullptr for the anonymous files handed out after a stop.
  std::map<int, TInodePtr> fds_;
  // Folders opened with OpenDir, by descriptor.
  std::map<int, std::string> dirs_;
};

}  // namespace gl::test
