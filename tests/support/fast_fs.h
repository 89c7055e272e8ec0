// TFastFs: the real file system without syncs, for suites that exercise the
// engines' logic on disk files and do not test durability (a sync costs
// milliseconds, and such suites commit thousands of times). TScopedFs
// installs a file system for its lifetime. A test binary that links
// fast_fs_env.cpp runs on TFastFs from the start.
#pragma once

#include "journal/file_system.h"

namespace gl::test {

class TFastFs final : public journal::TPassThroughFs {
 public:
  int Sync(int) override { return 0; }
  int SyncDir(const std::string&) override { return 0; }
};

// Installs a file system for its lifetime, then puts the previous one back.
class TScopedFs {
 public:
  explicit TScopedFs(journal::TFileSystem& fs) : previous_(&journal::Fs()) { journal::SetFs(&fs); }
  ~TScopedFs() { journal::SetFs(previous_); }
  TScopedFs(const TScopedFs&) = delete;
  TScopedFs& operator=(const TScopedFs&) = delete;

 private:
  journal::TFileSystem* previous_;
};


}  // namespace gl::test
