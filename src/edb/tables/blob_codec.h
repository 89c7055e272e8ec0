// The one place the table engine compresses and decompresses buffers (BLOB
// values at the table's level, the BLOB header image at level 1).
#pragma once

#include <cstdint>
#include <vector>

#include "dataset/coding.h"
#include "edb/core/constants.h"

namespace gl::edb {

// False on any failure (unsupported level, codec error, empty result).
bool edbTableCompress(ConstByteSpan in, TCompressionLevel level, std::vector<uint8_t>& out);
// `expectedSize` is the size the caller's own header gives; a result larger
// than that, or empty, fails.
bool edbTableDecompress(ConstByteSpan in, TCompressionLevel level, size_t expectedSize, std::vector<uint8_t>& out);

}  // namespace gl::edb
