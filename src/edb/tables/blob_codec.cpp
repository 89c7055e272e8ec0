#include "edb/tables/blob_codec.h"

#include <zlib.h>

namespace gl::edb {

// PLACEHOLDER until the engine's buffer compression is merged: level 1 is a
// zlib stream (compress2 at level 1, uncompress); levels 2 and 3 report
// failure. At merge both functions forward to edbCompressBuffer and its
// inverse.

bool edbTableCompress(ConstByteSpan in, TCompressionLevel level, std::vector<uint8_t>& out) {
  if (level != TCompressionLevel::clFastest) return false;
  uLongf size = compressBound(static_cast<uLong>(in.size()));
  out.resize(size);
  if (compress2(out.data(), &size, in.data(), static_cast<uLong>(in.size()), 1) != Z_OK || size == 0) return false;
  out.resize(size);
  return true;
}

bool edbTableDecompress(ConstByteSpan in, TCompressionLevel level, size_t expectedSize, std::vector<uint8_t>& out) {
  if (level != TCompressionLevel::clFastest || expectedSize == 0) return false;
  out.resize(expectedSize);
  uLongf size = static_cast<uLongf>(expectedSize);
  if (uncompress(out.data(), &size, in.data(), static_cast<uLong>(in.size())) != Z_OK || size == 0) return false;
  out.resize(size);
  return true;
}

}  // namespace gl::edb
