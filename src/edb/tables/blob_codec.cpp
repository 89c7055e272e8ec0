/*
 * Wraps the compression layer's buffer calls, turning every codec failure and every empty output
 * into false and trimming out to the length the codec reports.
 */
#include "edb/tables/blob_codec.h"

#include "edb/compression/compression.h"

namespace gl::edb {

bool edbTableCompress(ConstByteSpan in, TCompressionLevel level, std::vector<uint8_t>& out) {
  size_t outSize = 0;
  // outSize comes back as the number of bytes written, and out is cut to it.
  if (!edbCompressBuffer(in.data(), in.size(), out, level, outSize) || outSize == 0) return false;
  out.resize(outSize);
  return true;
}

bool edbTableDecompress(ConstByteSpan in, TCompressionLevel level, size_t expectedSize, std::vector<uint8_t>& out) {
  // expectedSize both sizes the codec's output and caps the result; zero fails before any
  // decompression.
  if (expectedSize == 0) return false;
  size_t outSize = expectedSize;
  if (!edbDecompressBuffer(in.data(), in.size(), out, level, outSize) || outSize == 0 || outSize > expectedSize)
    return false;
  out.resize(outSize);
  return true;
}

}  // namespace gl::edb
