/*
 * Compresses and decompresses buffers according to a compression level: clFastest uses zlib
 * deflate at level 1 with a zlib wrapper, clDefault and clMax use PPMd variant G in chunks that
 * each carry an 8-byte header, and other levels are refused. Internal helpers throw on trouble;
 * edbCompressBuffer and edbDecompressBuffer catch any std::exception, including allocation
 * failure, and turn it through Fail into false, an emptied buffer and an optional message.
 * Decompression takes the expected size through outSize and accepts shorter output.
 * edbInflatePrefix is a separate lenient zlib decoder that keeps whatever decodes before an error.
 */
#include "edb/compression/compression.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <stdexcept>

#include "dataset/coding.h"
#include "edb/compression/ppmd_g_model.h"

namespace gl::edb {
namespace {

// A failed step; caught at the top of both functions and turned into false.
class CompressionFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Both entry points reject larger buffers, which keeps the casts to zlib's uInt and the int32
// chunk lengths in range.
constexpr size_t kMaxBufferSize = std::numeric_limits<int32_t>::max();  // sizes are 32-bit integers
constexpr size_t kChunkHeaderSize = 8;                                   // length and parameter word
// Equals 6; PpmdDecompress requires the parameter word's bits above the low 12 to hold this value.
constexpr uint32_t kVariantG = 'G' - 'A';
constexpr size_t kInflateMinStep = size_t{64} << 10;

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

struct PpmdLevel {
  size_t chunkSize;
  int order;
  int memoryMb;
};

// Called only for the two PPMd levels: clDefault gets kPpmdDefaultChunk, order 5 and 20 MB, and
// any other level, here clMax, gets kPpmdMaxChunk, order 16 and 50 MB.
PpmdLevel PpmdSettings(TCompressionLevel level) {
  return level == TCompressionLevel::clDefault ? PpmdLevel{kPpmdDefaultChunk, 5, 20} : PpmdLevel{kPpmdMaxChunk, 16, 50};
}

bool IsPpmdLevel(TCompressionLevel level) {
  return level == TCompressionLevel::clDefault || level == TCompressionLevel::clMax;
}

// ---- Level 1: zlib ----

// One deflate state per thread, reset for every buffer: a fresh state costs
// a quarter megabyte of allocation and clearing, far more than a small memo,
// and a reset state compresses exactly as a new one.
class TLevel1Deflater {
 public:
  ~TLevel1Deflater() {
    if (ready_) deflateEnd(&stream_);
  }
  // A failed reset discards the old state and builds a new one; if initialisation fails ready_
  // stays false, so the destructor never ends a state that did not start.
  z_stream& Start() {
    if (ready_ && deflateReset(&stream_) == Z_OK) return stream_;
    if (ready_) deflateEnd(&stream_);
    stream_ = z_stream{};
    ready_ = deflateInit2(&stream_, 1, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    if (!ready_) throw CompressionFailure("zlib: deflateInit2 failed");
    return stream_;
  }

 private:
  z_stream stream_{};
  bool ready_ = false;
};

void DeflateBuffer(const uint8_t* in, size_t size, std::vector<uint8_t>& out) {
  // The first guess is the input plus a tenth plus 12, rounded up to a multiple of 256: 1000 bytes
  // give 1112, rounded to 1280.
  size_t capacity = (size + size / 10 + 12 + 255) & ~size_t{255};
  out.resize(capacity);
  thread_local TLevel1Deflater deflater;
  z_stream& stream = deflater.Start();
  stream.next_in = const_cast<Bytef*>(in);
  stream.avail_in = static_cast<uInt>(size);
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(capacity);
  int result;
  while ((result = deflate(&stream, Z_FINISH)) != Z_STREAM_END) {
    if (result < 0) {
      throw CompressionFailure("zlib: deflate error " + std::to_string(result));
    }
    // The buffer filled before the stream ended: grow it by 256 bytes.
    const size_t used = capacity - stream.avail_out;
    capacity += 256;
    out.resize(capacity);
    stream.next_out = out.data() + used;
    stream.avail_out = static_cast<uInt>(capacity - used);
  }
  // total_out counts only this buffer because deflateReset clears it; the spare capacity is
  // trimmed off.
  const size_t produced = stream.total_out;
  out.resize(produced);
}

void InflateBuffer(const uint8_t* in, size_t size, size_t expected, std::vector<uint8_t>& out) {
  // The output may exceed expected by at most kInflateMargin; the first buffer is exactly
  // expected, so a stream of that exact size needs no growth.
  const size_t limit = expected + kInflateMargin;
  out.resize(expected);
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) throw CompressionFailure("zlib: inflateInit failed");
  stream.next_in = const_cast<Bytef*>(in);
  stream.avail_in = static_cast<uInt>(size);
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(expected);
  int result;
  while ((result = inflate(&stream, Z_NO_FLUSH)) != Z_STREAM_END) {
    // The output always has room when inflate runs, so Z_BUF_ERROR means the input ended before
    // the stream's end marker; Z_NEED_DICT is positive but fatal, since no dictionary is supplied.
    if (result < 0 || result == Z_NEED_DICT) {
      const std::string why = result == Z_BUF_ERROR ? "stream ends too early"
                              : stream.msg          ? stream.msg
                                                    : "error " + std::to_string(result);
      inflateEnd(&stream);
      throw CompressionFailure("zlib: " + why);
    }
    if (stream.avail_out == 0) {
      // The buffer filled before the stream ended: grow it by the expected size (at
      // least 64 KiB, so a tiny expected size does not mean thousands of small steps).
      const size_t used = out.size();
      if (used >= limit) {
        inflateEnd(&stream);
        throw CompressionFailure("zlib: " + std::string(kLongerThanExpected) + " " + std::to_string(expected) +
                                 " + " + std::to_string(kInflateMargin));
      }
      // With expected 1000 the first growth asks for 1000 + 65536 bytes, capped at 1000 +
      // kInflateMargin; once used reaches that cap the next fill fails.
      out.resize(std::min(used + std::max(expected, kInflateMinStep), limit));
      stream.next_out = out.data() + used;
      stream.avail_out = static_cast<uInt>(out.size() - used);
    }
  }
  const size_t produced = stream.total_out;
  inflateEnd(&stream);
  // A stream shorter than expected is accepted and trimmed; only an empty result is an error.
  if (produced == 0) throw CompressionFailure("zlib: the stream holds no data");
  out.resize(produced);
}

}  // namespace

// Starts with at most 64 KiB and doubles the buffer, capped at limit, while each call fills it;
// decoding stops at stream end, the first error, exhausted input or limit, and the bytes decoded
// so far are returned. A failed init or a limit of 0 yields an empty vector.
std::vector<uint8_t> edbInflatePrefix(const uint8_t* in, size_t size, size_t limit) {
  std::vector<uint8_t> out(std::min(limit, kInflateMinStep));
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return {};
  stream.next_in = const_cast<Bytef*>(in);
  stream.avail_in = static_cast<uInt>(size);
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  // Z_SYNC_FLUSH hands out everything decoded before the damage stops it.
  while (inflate(&stream, Z_SYNC_FLUSH) == Z_OK && stream.avail_out == 0 && out.size() < limit) {
    const size_t used = out.size();
    out.resize(std::min(limit, used * 2));
    stream.next_out = out.data() + used;
    stream.avail_out = static_cast<uInt>(out.size() - used);
  }
  out.resize(stream.total_out);
  inflateEnd(&stream);
  return out;
}

namespace {

// ---- Levels 2 and 3: PPMd variant G in chunks ----

void PpmdCompress(const uint8_t* in, size_t size, TCompressionLevel level, std::vector<uint8_t>& out) {
  const PpmdLevel settings = PpmdSettings(level);
  // The output buffer is the input plus a twentieth plus 50 bytes and never grows; EncodeChunk
  // gets only the room left after each header.
  const size_t capacity = size + size / 20 + 50;
  out.resize(capacity);
  const uint32_t parameter = PpmdParameterWord(settings.order, settings.memoryMb);
  size_t pos = 0;
  // Input is cut into chunkSize pieces, each encoded by its own EncodeChunk call, the last one
  // shorter; empty input writes no chunk, so edbCompressBuffer then fails with "no output".
  for (size_t start = 0; start < size; start += settings.chunkSize) {
    const size_t length = std::min(settings.chunkSize, size - start);
    if (capacity - pos < kChunkHeaderSize) throw CompressionFailure("PPMd: output does not fit in the buffer");
    size_t payload;
    try {
      payload = ppmd::EncodeChunk(in + start, length, settings.order, static_cast<uint32_t>(settings.memoryMb),
                                  out.data() + pos + kChunkHeaderSize, capacity - pos - kChunkHeaderSize);
    } catch (const ppmd::PpmdError& e) {
      throw CompressionFailure("PPMd: chunk at input offset " + std::to_string(start) + ": " + e.what() +
                               " (the output buffer has " + std::to_string(capacity) + " bytes)");
    }
    const ByteSpan header(out.data() + pos, kChunkHeaderSize);
    // The stored length counts the 4-byte parameter word plus the payload, not the length field
    // itself: a 100-byte payload is stored as 104 and the chunk takes 108 bytes.
    PutI32(header, 0, static_cast<int32_t>(payload + 4));
    PutU32(header, 4, parameter);
    pos += kChunkHeaderSize + payload;
  }
  out.resize(pos);
}

void PpmdDecompress(const uint8_t* in, size_t size, size_t expected, std::vector<uint8_t>& out) {
  out.resize(expected);
  size_t produced = 0;
  size_t pos = 0;
  for (int chunk = 1; pos < size; ++chunk) {
    const std::string where = "chunk " + std::to_string(chunk) + " at offset " + std::to_string(pos);
    if (size - pos < kChunkHeaderSize) throw CompressionFailure(where + ": truncated chunk header");
    const ConstByteSpan header(in + pos, kChunkHeaderSize);
    const int32_t length = GetI32(header, 0);
    // Because length includes the parameter word, a valid value lies between 4 and the bytes left
    // after the length field.
    if (length < 4 || static_cast<size_t>(length) > size - pos - 4) {
      throw CompressionFailure(where + ": chunk length " + std::to_string(length) + " does not fit the " +
                               std::to_string(size - pos - 4) + " bytes that follow");
    }
    const uint32_t parameter = GetU32(header, 4);
    if ((parameter >> 12) != kVariantG) {
      throw CompressionFailure(where + ": parameter word " + Hex(parameter) + " does not name PPMd variant G");
    }
    // The low 4 bits hold the order minus 1 (1 to 16) and bits 4 to 11 the memory in MB minus 1 (1
    // to 256).
    const int order = static_cast<int>(parameter & 0xF) + 1;
    const uint32_t memoryMb = ((parameter >> 4) & 0xFF) + 1;
    if (order < ppmd::kMinOrder) throw CompressionFailure(where + ": PPMd model order 1 is not supported");
    try {
      // Each chunk decodes into the space left after earlier chunks, so together they cannot
      // exceed expected.
      produced += ppmd::DecodeChunk(in + pos + kChunkHeaderSize, static_cast<size_t>(length) - 4, order, memoryMb,
                                    out.data() + produced, expected - produced);
    } catch (const ppmd::PpmdOutputFull&) {
      throw CompressionFailure(where + ": PPMd: " + kLongerThanExpected + " " + std::to_string(expected));
    } catch (const ppmd::PpmdError& e) {
      throw CompressionFailure(where + ": " + e.what());
    }
    // Skips the length field plus length bytes, which is the 8-byte header plus the payload.
    pos += 4 + static_cast<size_t>(length);
  }
  // As with zlib, a total shorter than expected is accepted and trimmed.
  if (produced == 0) throw CompressionFailure("PPMd: no data decoded");
  out.resize(produced);
}

// Frees the buffer's memory as well as emptying it, and sets outSize to 0 so callers see no stale
// size.
bool Fail(std::vector<uint8_t>& outBuf, size_t& outSize, std::string* failure, const std::string& why) {
  outBuf.clear();
  outBuf.shrink_to_fit();
  outSize = 0;
  if (failure) *failure = why;
  return false;
}

std::string LevelText(TCompressionLevel level) { return std::to_string(static_cast<int>(level)); }

}  // namespace

bool edbCompressBuffer(const uint8_t* inBuf, size_t inSize, std::vector<uint8_t>& outBuf, TCompressionLevel level,
                       size_t& outSize, std::string* failure) {
  // A null input is the one case that throws instead of returning false; it sits outside the try,
  // so the exception reaches the caller.
  if (!inBuf) throw std::invalid_argument("edbCompressBuffer - inBuf = nil");
  outSize = 0;
  try {
    if (inSize > kMaxBufferSize) return Fail(outBuf, outSize, failure, "input larger than 2^31 - 1 bytes");
    if (level == TCompressionLevel::clFastest) {
      DeflateBuffer(inBuf, inSize, outBuf);
    } else if (IsPpmdLevel(level)) {
      PpmdCompress(inBuf, inSize, level, outBuf);
    } else {
      return Fail(outBuf, outSize, failure, "compression level " + LevelText(level) + " cannot be compressed");
    }
  } catch (const std::exception& e) {
    return Fail(outBuf, outSize, failure, e.what());
  }
  outSize = outBuf.size();
  // Reached only by empty input at a PPMd level, which writes no chunk; zlib output always holds
  // at least its header.
  if (outSize == 0) return Fail(outBuf, outSize, failure, "no output");
  return true;
}

bool edbDecompressBuffer(const uint8_t* inBuf, size_t inSize, std::vector<uint8_t>& outBuf, TCompressionLevel level,
                         size_t& outSize, std::string* failure) {
  // outSize is in and out: the caller passes the expected decoded size and gets back the size
  // produced, or 0 on failure.
  const size_t expected = outSize;
  try {
    if (expected == 0) return Fail(outBuf, outSize, failure, "expected size 0");
    // Unlike edbCompressBuffer, a null input here yields false rather than an exception.
    if (!inBuf) return Fail(outBuf, outSize, failure, "no input buffer");
    if (inSize > kMaxBufferSize || expected > kMaxBufferSize) {
      return Fail(outBuf, outSize, failure, "buffer larger than 2^31 - 1 bytes");
    }
    if (level == TCompressionLevel::clFastest) {
      InflateBuffer(inBuf, inSize, expected, outBuf);
    } else if (IsPpmdLevel(level)) {
      PpmdDecompress(inBuf, inSize, expected, outBuf);
    } else {
      return Fail(outBuf, outSize, failure, "compression level " + LevelText(level) + " cannot be decompressed");
    }
  } catch (const std::exception& e) {
    return Fail(outBuf, outSize, failure, e.what());
  }
  outSize = outBuf.size();
  return true;
}

}  // namespace gl::edb
