// A fault sweep over one operation, for the crash tests of operations that
// report a failure by raising: the operation runs once per write call k of
// an undisturbed run, stopped at call k as a kill would stop it (and, at
// every `powerCutEvery`-th k, as a power cut keeping a seeded part of the
// unsynced writes), then failed at call k with ENOSPC. Before each run
// `restore` puts the files back; after it `verify(where, mayHaveCompleted)`
// checks them: mayHaveCompleted is false when the failed run raised.
// Sweeping stops at the first failure of the test.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>

#include "support/fast_fs.h"
#include "support/fault_fs.h"

namespace gl::test {

inline void SweepWriteCalls(uint64_t writes, uint64_t step, uint64_t powerCutEvery, const std::function<void()>& restore,
                            const std::function<void()>& operation,
                            const std::function<void(const std::string& where, bool mayHaveCompleted)>& verify) {
  for (uint64_t k = 1; k <= writes; k += step) {
    for (int cut = 0; cut < (k % powerCutEvery == 1 ? 2 : 1); ++cut) {
      restore();
      TFaultFs faults;
      faults.StopAt(k);
      {
        TScopedFs scoped(faults);
        try {
          operation();
        } catch (const std::exception&) {
        }
      }
      if (cut == 0) faults.Restart();
      else faults.PowerCut(k);
      verify("write call " + std::to_string(k) + (cut ? ", power cut" : ", kill"), true);
      if (::testing::Test::HasFailure()) return;
    }
    restore();
    bool failed = false;
    {
      TFaultFs faults;
      faults.FailAt(k, ENOSPC);
      TScopedFs scoped(faults);
      try {
        operation();
      } catch (const std::exception&) {
        failed = true;
      }
    }
    verify("write call " + std::to_string(k) + " fails", !failed);
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace gl::test
