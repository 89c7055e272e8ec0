// Fuzz target: edbDecompressBuffer at levels 2 and 3 (PPMd variant G chunks). See
// blob_fuzz_common.h.
#include "blob_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gl::fuzz::BlobInput in;
  if (!gl::fuzz::SplitInput(data, size, &in)) return 0;
  const auto level = in.high ? gl::edb::TCompressionLevel::clMax : gl::edb::TCompressionLevel::clDefault;
  gl::fuzz::CheckDecompress(in, level, 0);
  return 0;
}
