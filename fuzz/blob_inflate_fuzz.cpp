// Fuzz target: edbDecompressBuffer at level 1 (zlib). See blob_fuzz_common.h.
#include "blob_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gl::fuzz::BlobInput in;
  if (!gl::fuzz::SplitInput(data, size, &in)) return 0;
  gl::fuzz::CheckDecompress(in, gl::edb::TCompressionLevel::clFastest, gl::edb::kInflateMargin);
  return 0;
}
