#include "edb/tables/blob_codec.h"

#include <zlib.h>

namespace gl::edb {

// PLACEHOLDER until the engine's buffer compression is merged: level 1 is a
// zlib stream (compress2 at level 1, uncompress); levels 2 and 3 report
// failure. At merge both functions forward to edbCompressBuffer and its
// inverse.

namespace {

// One deflate state per thread, reset between buffers: creating and freeing
// zlib's large state for every BLOB value costs more than compressing it.
struct Deflater {
  z_stream zs{};
  bool ready = false;
  ~Deflater() {
    if (ready) deflateEnd(&zs);
  }
};

}  // namespace

bool edbTableCompress(ConstByteSpan in, TCompressionLevel level, std::vector<uint8_t>& out) {
  if (level != TCompressionLevel::clFastest) return false;
  thread_local Deflater d;
  if (!d.ready) {
    if (deflateInit2(&d.zs, 1, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    d.ready = true;
  } else if (deflateReset(&d.zs) != Z_OK) {
    return false;
  }
  out.resize(deflateBound(&d.zs, static_cast<uLong>(in.size())));
  d.zs.next_in = const_cast<Bytef*>(in.data());
  d.zs.avail_in = static_cast<uInt>(in.size());
  d.zs.next_out = out.data();
  d.zs.avail_out = static_cast<uInt>(out.size());
  if (deflate(&d.zs, Z_FINISH) != Z_STREAM_END || d.zs.total_out == 0) return false;
  out.resize(d.zs.total_out);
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
