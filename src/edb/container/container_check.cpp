/*
 * Checks an open container and reports its inconsistencies. Checker reads the free-space map pages
 * (PFS, GAM, SGAM), the directory pages and each file's map and data pages, recording in roles_
 * what claims each page and in owners_ which entry; a page claimed twice or lying outside the
 * container is reported. CheckPages then compares these claims with the PFS bits, and CheckBitmaps
 * compares GAM with SGAM and with the PFS. Run calls the steps in this order because the later
 * ones use the roles and bitmaps the earlier ones collect. CheckContainerFile opens a container by
 * name and turns any exception into one problem.
 */
#include "edb/container/container_check.h"

#include <unordered_set>

#include "dataset/coding.h"
#include "edb/container/dir_name_order.h"

namespace gl::edb {
namespace {

// kNone marks a page nothing has claimed yet.
enum Role : uint8_t { kNone = 0, kSystem, kDirectory, kFileMap, kFileData };
const char* RoleName(uint8_t r) {
  switch (r) {
    case kSystem: return "free-space map";
    case kDirectory: return "directory";
    case kFileMap: return "file map";
    case kFileData: return "file data";
  }
  return "nothing";
}

class Checker {
 public:
  explicit Checker(TContainerFileSystem& cfs)
      : pm_(cfs.Pages()), fsm_(cfs.FreeSpace()), dir_(cfs.Directory()) {}

  TCheckReport Run() {
    const auto& h = pm_.Header();
    report_.pageCount = h.pageCount;
    // buffer_ holds one page's data and is reused by every ReadChecked.
    roles_.assign(static_cast<size_t>(h.pageCount), kNone);
    owners_.assign(static_cast<size_t>(h.pageCount), -1);
    buffer_.resize(static_cast<size_t>(pm_.DataSize()));
    CheckHeader();
    CheckMaps();
    CheckDirectory();
    CheckPages();
    CheckBitmaps();
    return report_;
  }

 private:
  void Problem(std::string s) {
    // A badly damaged file could report every page; keep the report readable.
    if (report_.problems.size() < 1000) report_.problems.push_back(std::move(s));
  }

  std::string OwnerName(int64_t page) const {
    int32_t i = owners_[page];
    if (i < 0) return "the container";
    return "entry " + std::to_string(i) + " \"" + dir_.Array().ReadItem(i).fileName + "\"";
  }

  bool Mark(int64_t page, uint8_t role, const std::string& owner) {
    // Page numbers below 1 count as outside the container.
    if (page < 1 || page >= static_cast<int64_t>(roles_.size())) {
      Problem(owner + ": page " + std::to_string(page) + " lies outside the container");
      return false;
    }
    // The first claim wins; a second one is reported and returns false, so the caller neither
    // reads nor counts the page again.
    if (roles_[page] != kNone) {
      Problem("page " + std::to_string(page) + " is used twice: as " + RoleName(roles_[page]) + " of " + OwnerName(page) +
              " and as " + RoleName(role) + " of " + owner);
      return false;
    }
    roles_[page] = role;
    // owners_ stores the entry being checked (owner_), not the owner text.
    owners_[page] = owner_;
    return true;
  }

  // Reads and verifies one page; false (with a problem) when it cannot.
  bool ReadChecked(int32_t page, TPageKind kind, int32_t length, const std::string& owner, TPageHeader* header = nullptr) {
    TPageRecord r;
    r.data = buffer_.data();
    if (!pm_.ReadPage(r, page, true, nullptr, length)) {
      int e = pm_.LastError();
      Problem(owner + ": page " + std::to_string(page) +
              (e == kChecksumMismatch ? ": checksum mismatch" : ": cannot be read (error " + std::to_string(e) + ")"));
      return false;
    }
    // A wrong page kind is reported but still returns true, so the caller uses the contents.
    if (r.header.kind != static_cast<uint8_t>(kind))
      Problem(owner + ": page " + std::to_string(page) + " has page kind " + std::to_string(r.header.kind) + ", expected " +
              std::to_string(static_cast<int>(kind)));
    if (header) *header = r.header;
    return true;
  }

  void CheckHeader() {
    uint8_t bytes[TContainerHeader::kSize];
    TContainerHeader disk;
    try {
      // The raw header is read from offset 0 of the container's byte space and compared with the
      // counters of the open container.
      pm_.File().Seek(0, 0);
      if (pm_.File().Read(bytes, sizeof bytes) != static_cast<int64_t>(sizeof bytes) ||
          !TContainerHeader::Decode(bytes, &disk)) {
        Problem("container header: signature or checksum is wrong");
        return;
      }
    } catch (const std::exception& e) {
      Problem(std::string("container header: ") + e.what());
      return;
    }
    if (disk.pageCount != pm_.Header().pageCount || disk.dirEntryCount != pm_.Header().dirEntryCount ||
        disk.pfsPageCount != pm_.Header().pfsPageCount || disk.gamPageCount != pm_.Header().gamPageCount)
      Problem("container header: counters on disk differ from the open container");
  }

  void CheckMaps() {
    const int32_t pfsBytes = fsm_.PFSBytes();
    const int32_t gamBytes = fsm_.GAMBytes();
    for (int32_t p : fsm_.PFSPageMap()) {
      if (!Mark(p, kSystem, "PFS")) continue;
      ++report_.systemPages;
      if (ReadChecked(p, TPageKind::PFS, pfsBytes, "PFS")) pfs_.insert(pfs_.end(), buffer_.begin(), buffer_.begin() + pfsBytes);
      else pfs_.insert(pfs_.end(), static_cast<size_t>(pfsBytes), 0xFF);
    }
    for (int32_t g : fsm_.GAMPageMap()) {
      bool okG = Mark(g, kSystem, "GAM") && ReadChecked(g, TPageKind::GAM, gamBytes, "GAM");
      // The GAM bytes are copied before the SGAM read reuses buffer_.
      std::vector<uint8_t> gam(buffer_.begin(), buffer_.begin() + gamBytes);
      bool okS = Mark(g + 1, kSystem, "SGAM") && ReadChecked(g + 1, TPageKind::SGAM, gamBytes, "SGAM");
      report_.systemPages += 2;
      gam_.insert(gam_.end(), gam.begin(), gam.end());
      // A GAM page that could not be marked or read gets all bits zero, so CheckBitmaps sees none
      // of its extents as free.
      if (!okG) std::fill(gam_.end() - gamBytes, gam_.end(), 0);
      if (okS) sgam_.insert(sgam_.end(), buffer_.begin(), buffer_.begin() + gamBytes);
      else sgam_.insert(sgam_.end(), static_cast<size_t>(gamBytes), 0);
    }
  }

  void CheckDirectory() {
    // Directory pages get owner -1, so OwnerName calls them pages of the container.
    owner_ = -1;
    for (int32_t p : dir_.Pages()) {
      if (!Mark(p, kDirectory, "directory")) continue;
      ++report_.directoryPages;
      ReadChecked(p, TPageKind::Directory, dir_.WriteLength(), "directory");
    }
    const auto& a = dir_.Array();
    const int32_t D = pm_.DataSize();
    // per is how many four-byte page numbers one map page holds.
    const int32_t per = D / 4;
    for (int32_t i = 0; i < a.Count(); ++i) {
      const TFileRec& r = a.ReadItem(i);
      std::string who = "entry " + std::to_string(i) + " \"" + r.fileName + "\"";
      owner_ = i;
      if (r.deleted > 1 || r.isDirectory > 1 || r.hasPassword > 1) Problem(who + ": flag byte other than 0 or 1");
      if (r.deleted) {
        if (r.firstMapPageNo != -1) Problem(who + ": deleted entry still holds map page " + std::to_string(r.firstMapPageNo));
        continue;
      }
      if (r.fileName.empty()) Problem(who + ": empty name");
      for (char c : r.fileName)
        if (IsSeparator(c)) {
          Problem(who + ": name contains a path separator");
          break;
        }
      // Find returning a different index means another entry of the same parent has this name.
      if (a.Find(r.parentID, r.fileName) != i) Problem(who + ": another entry of the same directory has that name");
      if (((r.attributes & kAttrDirectory) != 0) != (r.isDirectory != 0))
        Problem(who + ": directory flag and attributes disagree");
      // Parent chain: must reach the root through directories, without loops.
      int32_t p = r.parentID;
      for (int32_t steps = 0; p != kRootDir; ++steps) {
        if (p < 0 || p >= a.Count() || a.ReadItem(p).deleted || !a.ReadItem(p).isDirectory) {
          Problem(who + ": parent " + std::to_string(p) + " is not a directory");
          break;
        }
        // A chain longer than the entry count must revisit an entry, so it is reported as a loop.
        if (steps > a.Count()) {
          Problem(who + ": parent chain loops");
          break;
        }
        p = a.ReadItem(p).parentID;
      }
      if (r.isDirectory) {
        ++report_.directories;
        if (r.firstMapPageNo != -1 || r.size != 0) Problem(who + ": directory with pages or a size");
        continue;
      }
      ++report_.files;
      if (r.size < 0) {
        Problem(who + ": negative size");
        continue;
      }
      // Example: D 4 088 and size 10 000 give P = 3 data pages; with per 1 022, M = 1 map page.
      int64_t P = (r.size + D - 1) / D;
      if (r.firstMapPageNo == -1) {
        if (P > 0) Problem(who + ": size " + std::to_string(r.size) + " but no pages");
        continue;
      }
      int64_t M = std::max<int64_t>(1, (P + per - 1) / per);
      int64_t collected = 0;
      int32_t page = r.firstMapPageNo;
      std::unordered_set<int32_t> seen;
      for (int64_t k = 0; k < M; ++k) {
        if (!seen.insert(page).second) {
          Problem(who + ": map chain loops back to page " + std::to_string(page));
          break;
        }
        if (!Mark(page, kFileMap, who)) break;
        ++report_.fileMapPages;
        TPageHeader head;
        if (!ReadChecked(page, TPageKind::Map, -1, who, &head)) break;
        std::vector<int32_t> data;
        // Page numbers are taken only until P are collected across the chain, so the last map page
        // may be read only in part.
        for (int32_t e = 0; e < per && collected < P; ++e, ++collected) data.push_back(GetI32(buffer_, static_cast<size_t>(e) * 4));
        int64_t outside = 0;
        for (int32_t d : data) {
          if (d < 1 || d >= static_cast<int64_t>(roles_.size())) {
            // Only the first page outside the container is named; the rest are counted and summed
            // up below.
            if (outside++ == 0)
              Problem(who + ": map page " + std::to_string(page) + " lists page " + std::to_string(d) +
                      " outside the container");
            continue;
          }
          if (!Mark(d, kFileData, who)) continue;
          ++report_.fileDataPages;
          ReadChecked(d, TPageKind::UserData, -1, who);
        }
        if (outside > 1)
          Problem(who + ": map page " + std::to_string(page) + " lists " + std::to_string(outside - 1) +
                  " more pages outside the container");
        if (k + 1 < M) {
          if (head.nextPage == -1) {
            Problem(who + ": map chain ends after " + std::to_string(k + 1) + " pages, size needs " + std::to_string(M));
            break;
          }
          page = head.nextPage;
        } else if (head.nextPage != -1) {
          Problem(who + ": map chain goes on past the " + std::to_string(M) + " pages its size needs (page " +
                  std::to_string(head.nextPage) + ")");
        }
      }
    }
  }

  bool DiskPageFree(int64_t page) const {
    // A set bit means free; pages before the first extent or past the loaded PFS bytes also count
    // as free. Example: firstExtentPage 3 and page 12 give bit 9, byte 1, bit 1.
    int64_t bit = page - pm_.Header().firstExtentPage;
    if (bit < 0 || bit >= static_cast<int64_t>(pfs_.size()) * 8) return true;
    return (pfs_[bit >> 3] >> (bit & 7)) & 1;
  }

  void CheckPages() {
    const int64_t inFile = pm_.File().GetSize() / pm_.PageSize();
    const int64_t covered = pm_.Header().firstExtentPage + fsm_.ExtentCount() * pm_.Header().extentPageCount;
    for (int64_t p = 1; p < static_cast<int64_t>(roles_.size()); ++p) {
      // Pages beyond the extents the free-space map covers are free exactly when nothing claims
      // them.
      bool free = p >= covered ? roles_[p] == kNone : DiskPageFree(p);
      if (free) {
        ++report_.freePages;
        if (roles_[p] != kNone)
          Problem("page " + std::to_string(p) + " is " + RoleName(roles_[p]) + " of " + OwnerName(p) + " but marked free");
      } else if (roles_[p] == kNone) {
        ++report_.leakedPages;
        Problem("page " + std::to_string(p) + " is marked in use but belongs to nothing (leaked)");
      } else if (p >= inFile && pm_.PageOffset(static_cast<int32_t>(p)) + kPageHeaderSize > pm_.File().GetSize()) {
        Problem("page " + std::to_string(p) + " (" + RoleName(roles_[p]) + ") lies beyond the end of the file");
      }
    }
  }

  void CheckBitmaps() {
    const int32_t E = pm_.Header().extentPageCount;
    const int32_t F = pm_.Header().firstExtentPage;
    for (int64_t j = 0; j < fsm_.ExtentCount(); ++j) {
      // Extents beyond the GAM bytes collected have no bits to compare, so the check stops.
      if (j >= static_cast<int64_t>(gam_.size()) * 8) break;
      bool g = (gam_[j >> 3] >> (j & 7)) & 1;
      bool s = (sgam_[j >> 3] >> (j & 7)) & 1;
      if (g && s) Problem("extent " + std::to_string(j) + ": GAM and SGAM both set");
      // A set GAM bit is read as a free extent, so every page of that extent must be free in the
      // PFS.
      if (g) {
        for (int64_t p = F + j * E; p < F + (j + 1) * E; ++p)
          if (!DiskPageFree(p)) {
            Problem("extent " + std::to_string(j) + ": GAM marks it free but page " + std::to_string(p) + " is in use");
            break;
          }
      }
    }
  }

  TPageFileManager& pm_;
  TFreeSpaceManager& fsm_;
  TDIRManager& dir_;
  TCheckReport report_;
  std::vector<uint8_t> roles_;
  std::vector<int32_t> owners_;  // entry index of file pages, -1 otherwise
  int32_t owner_ = -1;           // entry being checked
  std::vector<uint8_t> buffer_;
  std::vector<uint8_t> pfs_, gam_, sgam_;
};

}  // namespace

TCheckReport CheckContainer(TContainerFileSystem& cfs) { return Checker(cfs).Run(); }

TCheckReport CheckContainerFile(const std::string& fileName, const std::string& password, const TContainerOptions& options) {
  try {
    // The container is opened in memory when the options supply a part loader.
    bool inMemory = options.pageFile.partLoader != nullptr;
    TContainerFileSystem cfs(fileName, 0x40, inMemory, password, 4096, 8, kAutomaticPartSize, options);
    return CheckContainer(cfs);
  } catch (const std::exception& e) {
    TCheckReport r;
    r.problems.push_back(e.what());
    return r;
  }
}

}  // namespace gl::edb
