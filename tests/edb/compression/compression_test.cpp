// edbCompressBuffer / edbDecompressBuffer: the four levels, the chunk
// format of levels 2 and 3, the failure results, and damaged input.
#include "edb/compression/compression.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "dataset/coding.h"
#include "support/test_support.h"

namespace gl::edb {
namespace {

using Bytes = std::vector<uint8_t>;

// Vectors live in the ppmd-g subdirectory of the test data; each name has a .in input and a
// .<suffix>.bin payload per setting.
std::filesystem::path VectorDir() { return test::TestDataDir() / "ppmd-g"; }

// Builds deterministic text of exactly size bytes from a fixed word list and seed 1234, so every
// run and every level sees the same input.
Bytes Text(size_t size) {
  // Windows-1252 words: é ï “ ” — ô ü €.
  static const char* const words[] = {"the",  "cheat", "code",        "level", "Caf\xE9", "na\xEFve",
                                      "\x93quoted\x94", "\x97", "r\xF4le", "walkthrough", "press", "start",
                                      "enter", "God", "mode", "\xFC" "ber", "\x80", "and"};
  std::mt19937 rng(1234);
  Bytes out;
  while (out.size() < size) {
    // Picks a word uniformly by index; the divisor is the element count of words.
    const std::string w = words[rng() % (sizeof words / sizeof *words)];
    out.insert(out.end(), w.begin(), w.end());
    // About one separator in eleven is a carriage return, which the next line turns into a CRLF
    // pair; the rest are spaces.
    out.push_back(rng() % 11 == 0 ? '\r' : ' ');
    if (out.back() == '\r') out.push_back('\n');
  }
  // The last word or CRLF pair is cut wherever size falls, so the input can end mid-word or with a
  // lone '\r'.
  out.resize(size);
  return out;
}

// Fills size bytes from a seeded Mersenne Twister, keeping the low byte of each draw; output is
// incompressible but repeatable for a given seed.
Bytes Random(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(size);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

// Compresses and checks that the reported size matches the vector; outSize starts at 12345 so a
// call that leaves it untouched is caught.
Bytes Compress(const Bytes& in, TCompressionLevel level) {
  Bytes out;
  size_t outSize = 12345;
  std::string why;
  // EXPECT rather than ASSERT, so the helper still returns whatever out holds when compression
  // fails.
  EXPECT_TRUE(edbCompressBuffer(in.data(), in.size(), out, level, outSize, &why)) << why;
  EXPECT_EQ(outSize, out.size());
  return out;
}

// Passes expected in as the size hint and checks that the size written back always equals the
// output vector's length, on success and on failure alike.
bool Decompress(const Bytes& in, TCompressionLevel level, size_t expected, Bytes* out, std::string* why = nullptr) {
  size_t size = expected;
  const bool ok = edbDecompressBuffer(in.data(), in.size(), *out, level, size, why);
  EXPECT_EQ(size, out->size());
  return ok;
}

constexpr auto L1 = TCompressionLevel::clFastest;
constexpr auto L2 = TCompressionLevel::clDefault;
constexpr auto L3 = TCompressionLevel::clMax;

// ---- Level 1: zlib ----

TEST(CompressionLevel1, IsTheZlibStreamOfCompress2AtLevel1) {
  // Sizes from one byte up to a multi-block input, so both tiny and long deflate streams are
  // compared.
  for (size_t size : {1u, 100u, 5000u, 300000u}) {
    const Bytes in = Text(size);
    const Bytes out = Compress(in, L1);
    // compressBound gives a buffer large enough for any compress2 result, so the reference call
    // cannot fail for lack of room.
    Bytes reference(compressBound(static_cast<uLong>(in.size())));
    uLongf refSize = static_cast<uLongf>(reference.size());
    ASSERT_EQ(compress2(reference.data(), &refSize, in.data(), static_cast<uLong>(in.size()), 1), Z_OK);
    reference.resize(refSize);
    EXPECT_EQ(out, reference) << size;
    // Any zlib inflater reads it.
    Bytes back(in.size());
    uLongf backSize = static_cast<uLongf>(back.size());
    ASSERT_EQ(uncompress(back.data(), &backSize, out.data(), static_cast<uLong>(out.size())), Z_OK);
    EXPECT_EQ(back, in);
    EXPECT_EQ(out[0], 0x78);
    EXPECT_EQ(out[1], 0x01) << "zlib header of level 1";
  }
}

TEST(CompressionLevel1, RoundTripsAndEmptyInput) {
  const Bytes in = Random(70000, 7);
  Bytes back;
  // Random data barely compresses, so this round trip exercises stored or near-stored deflate
  // blocks.
  ASSERT_TRUE(Decompress(Compress(in, L1), L1, in.size(), &back));
  EXPECT_EQ(back, in);
  // An empty buffer compresses to a valid stream, but decompressing it produces 0 bytes: a failure.
  const uint8_t nothing = 0;
  Bytes out;
  size_t outSize = 0;
  // A non-null pointer with length 0 is used because a null input makes edbCompressBuffer throw.
  ASSERT_TRUE(edbCompressBuffer(&nothing, 0, out, L1, outSize));
  // Eight bytes is the zlib header, an empty final deflate block and the Adler-32 trailer.
  EXPECT_EQ(out.size(), 8u);
  EXPECT_FALSE(Decompress(out, L1, 10, &back));
}

TEST(CompressionLevel1, ExactAndLargerExpectedSizes) {
  // Sizes straddle the 256 and 65536 boundaries; each is tried with an exact, a one-larger and a
  // more-than-double expected size, and every one must succeed with the true length.
  for (size_t size : {1u, 255u, 256u, 65536u, 65537u}) {
    const Bytes in = Random(size, static_cast<uint32_t>(size));
    const Bytes packed = Compress(in, L1);
    for (size_t expected : {size, size + 1, 2 * size + 7}) {
      Bytes back;
      ASSERT_TRUE(Decompress(packed, L1, expected, &back)) << size << " " << expected;
      EXPECT_EQ(back, in);
    }
  }
}

TEST(CompressionLevel1, BufferGrowsBeyondTheExpectedSize) {
  const Bytes in = Text(200000);
  const Bytes packed = Compress(in, L1);
  Bytes back;
  // An expected size of 1000 for 200000 bytes still succeeds: level 1 grows its buffer, and the
  // result carries the true size.
  ASSERT_TRUE(Decompress(packed, L1, 1000, &back)) << "the caller checks the size itself";
  EXPECT_EQ(back, in);
  ASSERT_TRUE(Decompress(packed, L1, 500000, &back));
  EXPECT_EQ(back, in);
}

TEST(CompressionLevel1, GrowthIsBoundedForHostileStreams) {
  // Zeros compress to a tiny stream that inflates to more than kInflateMargin bytes past the
  // expected 10, so the growth limit must stop it, report kLongerThanExpected and leave the output
  // empty.
  const Bytes zeros(kInflateMargin + 100000, 0);
  const Bytes bomb = Compress(zeros, L1);
  Bytes back;
  std::string why;
  EXPECT_FALSE(Decompress(bomb, L1, 10, &back, &why));
  EXPECT_NE(why.find(kLongerThanExpected), std::string::npos) << why;
  EXPECT_TRUE(back.empty());
}

TEST(CompressionLevel1, DamagedStreamsFail) {
  const Bytes in = Text(3000);
  const Bytes packed = Compress(in, L1);
  Bytes back;
  // Every prefix, from empty up to one byte short, must be refused; the loop never reaches the
  // full stream.
  for (size_t cut = 0; cut < packed.size(); ++cut) {
    EXPECT_FALSE(Decompress(Bytes(packed.begin(), packed.begin() + cut), L1, in.size(), &back)) << cut;
  }
  Bytes badHeader = packed;
  // Changing the first byte breaks the zlib header check.
  badHeader[0] = 0x79;
  EXPECT_FALSE(Decompress(badHeader, L1, in.size(), &back));
  Bytes badAdler = packed;
  // Flipping a bit of the last byte corrupts the Adler-32 trailer while the deflate data still
  // decodes.
  badAdler.back() ^= 1;
  EXPECT_FALSE(Decompress(badAdler, L1, in.size(), &back));
  // A stream that asks for a preset dictionary.
  Bytes dict = {0x78, 0xBB, 0, 0, 0, 1, 0x03, 0x00};
  EXPECT_FALSE(Decompress(dict, L1, 100, &back));
  // Flipped bytes: any result, but never a crash.
  for (size_t i = 0; i < packed.size(); ++i) {
    Bytes damaged = packed;
    damaged[i] ^= 0x5A;
    size_t size = in.size();
    edbDecompressBuffer(damaged.data(), damaged.size(), back, L1, size);
  }
}

// ---- Levels 2 and 3: PPMd variant G in chunks ----

struct ChunkView {
  // The stored length counts the four-byte parameter word plus the payload, not the length field
  // itself.
  int32_t length;
  uint32_t parameter;
  // Offset of the payload, eight bytes past the chunk start.
  size_t payloadOffset;
};

// Walks the chunk chain: length at pos, parameter at pos + 4, and the next chunk at pos + 4 +
// length; e.g. a 100-byte payload has length 104 and the next chunk starts 108 bytes later.
std::vector<ChunkView> Chunks(const Bytes& packed) {
  std::vector<ChunkView> chunks;
  size_t pos = 0;
  // Stops once fewer than eight bytes remain; leftover bytes then fail the coverage check below.
  while (pos + 8 <= packed.size()) {
    const ConstByteSpan span(packed);
    const int32_t length = GetI32(span, pos);
    chunks.push_back({length, GetU32(span, pos + 4), pos + 8});
    pos += 4 + static_cast<size_t>(length);
  }
  EXPECT_EQ(pos, packed.size()) << "chunks cover the output exactly";
  return chunks;
}

struct LevelCase {
  TCompressionLevel level;
  const char* suffix;
  // The parameter word every chunk header written at this level must carry.
  uint32_t parameter;
};
// Each level pairs with the vector-file suffix whose payloads it must reproduce.
constexpr LevelCase kLevels[] = {{L2, "o5m20", 0x6134}, {L3, "o16m50", 0x631F}};

class PpmdLevel : public ::testing::TestWithParam<LevelCase> {};

// For every vector that fits in one chunk: the output is the chunk header and the payload.
TEST_P(PpmdLevel, SingleChunkOutputIsHeaderAndVectorPayload) {
  // Vectors small enough for one chunk; larger ones and the restart vectors are covered elsewhere.
  for (const char* name : {"one-byte", "sentence", "english-2k", "cp1252-crlf-50k", "random-64k"}) {
    const Bytes in = test::ReadFileBytes(VectorDir() / (std::string(name) + ".in"));
    const Bytes payload = test::ReadFileBytes(VectorDir() / (std::string(name) + "." + GetParam().suffix + ".bin"));
    const Bytes out = Compress(in, GetParam().level);
    // Rebuilds the expected output by hand: an eight-byte header with length = payload + 4 and the
    // level's parameter word, then the payload.
    Bytes expected(8);
    PutI32(expected, 0, static_cast<int32_t>(payload.size() + 4));
    PutU32(expected, 4, GetParam().parameter);
    expected.insert(expected.end(), payload.begin(), payload.end());
    EXPECT_EQ(out, expected) << name;
    Bytes back;
    ASSERT_TRUE(Decompress(out, GetParam().level, in.size(), &back)) << name;
    EXPECT_EQ(back, in) << name;
  }
}

// all-bytes-512 codes to 581 payload bytes: with the 8-byte header that is 589 bytes,
// more than the 512 + 25 + 50 = 587 the output buffer has, so the call fails.
TEST_P(PpmdLevel, OutputThatDoesNotFitFails) {
  const Bytes in = test::ReadFileBytes(VectorDir() / "all-bytes-512.in");
  Bytes out;
  // outSize starts non-zero to show that a failed call resets it to 0.
  size_t outSize = 1;
  std::string why;
  EXPECT_FALSE(edbCompressBuffer(in.data(), in.size(), out, GetParam().level, outSize, &why));
  EXPECT_EQ(outSize, 0u);
  EXPECT_NE(why.find("output buffer full"), std::string::npos) << why;
  EXPECT_TRUE(out.empty());
}

TEST_P(PpmdLevel, EmptyInputFailsBothWays) {
  const uint8_t nothing = 0;
  Bytes out;
  // A non-zero start value again shows that the failure resets outSize.
  size_t outSize = 7;
  EXPECT_FALSE(edbCompressBuffer(&nothing, 0, out, GetParam().level, outSize));
  EXPECT_EQ(outSize, 0u);
  // A chunk holding only the end marker decodes to 0 bytes: a failure too.
  Bytes chunk(8);
  const Bytes payload = test::ReadFileBytes(VectorDir() / (std::string("empty.") + GetParam().suffix + ".bin"));
  // A hand-built chunk around the encoded empty payload, framed exactly as the encoder frames
  // others.
  PutI32(chunk, 0, static_cast<int32_t>(payload.size() + 4));
  PutU32(chunk, 4, GetParam().parameter);
  chunk.insert(chunk.end(), payload.begin(), payload.end());
  Bytes back;
  EXPECT_FALSE(Decompress(chunk, GetParam().level, 100, &back));
}

TEST_P(PpmdLevel, LargerOutputThanExpectedFails) {
  const Bytes in = Text(5000);
  const Bytes packed = Compress(in, GetParam().level);
  Bytes back;
  std::string why;
  // Unlike level 1, the PPMd levels treat the expected size as a hard cap: one byte short fails,
  // while a larger hint still succeeds.
  EXPECT_FALSE(Decompress(packed, GetParam().level, in.size() - 1, &back, &why));
  EXPECT_NE(why.find(kLongerThanExpected), std::string::npos) << why;
  ASSERT_TRUE(Decompress(packed, GetParam().level, in.size() + 1000, &back));
  EXPECT_EQ(back, in);
}

TEST_P(PpmdLevel, DamagedChunksFail) {
  const Bytes in = Text(3000);
  const Bytes packed = Compress(in, GetParam().level);
  Bytes back;
  std::string why;
  // Each damaged copy must fail and the reason text must contain the given phrase.
  auto expectFailure = [&](const Bytes& damaged, const char* reason) {
    EXPECT_FALSE(Decompress(damaged, GetParam().level, in.size(), &back, &why)) << reason;
    EXPECT_NE(why.find(reason), std::string::npos) << why;
  };
  Bytes variantH = packed;
  PutU32(variantH, 4, GetParam().parameter + 0x1000);
  expectFailure(variantH, "does not name PPMd variant G");
  Bytes upperBits = packed;
  PutU32(upperBits, 4, GetParam().parameter | 0x10000);
  expectFailure(upperBits, "does not name PPMd variant G");
  Bytes order1 = packed;
  PutU32(order1, 4, GetParam().parameter & ~0xFu);
  expectFailure(order1, "order 1");
  Bytes tooLong = packed;
  // A length equal to the whole buffer claims four more bytes than follow the length field.
  PutI32(tooLong, 0, static_cast<int32_t>(packed.size()));
  expectFailure(tooLong, "does not fit");
  Bytes negative = packed;
  // Negative and too-small lengths (under the four bytes of the parameter word) are refused as not
  // fitting.
  PutI32(negative, 0, -8);
  expectFailure(negative, "does not fit");
  Bytes tooShort = packed;
  PutI32(tooShort, 0, 3);
  expectFailure(tooShort, "does not fit");
  Bytes trailing = packed;
  // Three trailing bytes are fewer than the eight a following chunk header needs.
  trailing.insert(trailing.end(), {1, 2, 3});
  expectFailure(trailing, "truncated chunk header");
  expectFailure(Bytes(packed.begin(), packed.begin() + 6), "truncated chunk header");
  Bytes cut = packed;
  cut.resize(packed.size() - 1);
  // The length is rewritten to match the shortened buffer, so framing is consistent and only the
  // payload runs short.
  PutI32(cut, 0, static_cast<int32_t>(cut.size() - 4));
  expectFailure(cut, "ends too early");
  // Every seventh payload byte is flipped; a decode that still succeeds must never yield more than
  // the original size.
  for (size_t i = 8; i < packed.size(); i += 7) {
    Bytes damaged = packed;
    damaged[i] ^= 0xA5;
    size_t size = in.size();
    if (edbDecompressBuffer(damaged.data(), damaged.size(), back, GetParam().level, size)) {
      EXPECT_LE(size, in.size());
    }
  }
}

// A chunk written at one level decodes at the other: the parameter word decides.
TEST_P(PpmdLevel, DecodingFollowsEachChunksParameterWord) {
  const Bytes in = Text(10000);
  const Bytes packed = Compress(in, GetParam().level);
  // Decoding at the other level must still succeed, because each chunk's parameter word, not the
  // level argument, selects the model.
  const TCompressionLevel other = GetParam().level == L2 ? L3 : L2;
  Bytes back;
  ASSERT_TRUE(Decompress(packed, other, in.size(), &back));
  EXPECT_EQ(back, in);
  // Chunks of both settings (and of another order and memory) in one buffer.
  const Bytes other2 = Compress(in, other);
  Bytes mixed = packed;
  mixed.insert(mixed.end(), other2.begin(), other2.end());
  // Two concatenated single-chunk buffers decode into one output of both copies, so the expected
  // size is twice the input.
  ASSERT_TRUE(Decompress(mixed, GetParam().level, 2 * in.size(), &back));
  EXPECT_EQ(back, [&] {
    Bytes twice = in;
    twice.insert(twice.end(), in.begin(), in.end());
    return twice;
  }());
}

// The suffix becomes the test name, so instances read as o5m20 and o16m50.
INSTANTIATE_TEST_SUITE_P(Levels, PpmdLevel, ::testing::ValuesIn(kLevels),
                         [](const auto& info) { return std::string(info.param.suffix); });

TEST(CompressionLevel2, TwoMillionBytesMakeThreeChunks) {
  const Bytes in = Text(2000000);
  const Bytes packed = Compress(in, L2);
  const auto chunks = Chunks(packed);
  ASSERT_EQ(chunks.size(), 3u);
  for (const auto& c : chunks) EXPECT_EQ(c.parameter, 0x6134u);
  // Each chunk is an independent stream of 819 200, 819 200 and 361 600 input bytes.
  const size_t sizes[] = {819200, 819200, 361600};
  size_t start = 0;
  for (size_t i = 0; i < 3; ++i) {
    Bytes alone(in.begin() + start, in.begin() + start + sizes[i]);
    const Bytes single = Compress(alone, L2);
    // The slice runs from the chunk's header to the end of its payload, which must match
    // compressing that input slice on its own; no model state carries from one chunk to the next.
    EXPECT_EQ(Bytes(packed.begin() + chunks[i].payloadOffset - 8,
                    packed.begin() + chunks[i].payloadOffset + chunks[i].length - 4),
              single)
        << "chunk " << i;
    start += sizes[i];
  }
  Bytes back;
  ASSERT_TRUE(Decompress(packed, L2, in.size(), &back));
  EXPECT_EQ(back, in);
}

TEST(CompressionLevel3, RestartVectorIsOneChunk) {
  const Bytes in = test::ReadFileBytes(VectorDir() / "restart-o16.in");
  // An input exactly kPpmdMaxChunk bytes long must still fit in a single chunk.
  ASSERT_EQ(in.size(), kPpmdMaxChunk);
  const Bytes payload = test::ReadFileBytes(VectorDir() / "restart-o16.o16m50.bin");
  const Bytes packed = Compress(in, L3);
  const auto chunks = Chunks(packed);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].parameter, 0x631Fu);
  EXPECT_TRUE(Bytes(packed.begin() + 8, packed.end()) == payload);
}

// ---- Levels that do not compress, and the missing input ----

TEST(CompressionLevels, NoneAndUnknownLevelsFailBothWays) {
  const Bytes in = Text(100);
  const Bytes packed = Compress(in, L1);
  // 0 is the level that does not compress; 4, 5 and 255 are unknown. Both directions must fail,
  // reset outSize to 0 and leave out empty.
  for (int level : {0, 4, 5, 255}) {
    Bytes out;
    size_t outSize = 99;
    std::string why;
    EXPECT_FALSE(edbCompressBuffer(in.data(), in.size(), out, static_cast<TCompressionLevel>(level), outSize, &why));
    EXPECT_EQ(outSize, 0u);
    EXPECT_TRUE(out.empty());
    // Compression also explains why it failed.
    EXPECT_FALSE(why.empty());
    outSize = in.size();
    EXPECT_FALSE(
        edbDecompressBuffer(packed.data(), packed.size(), out, static_cast<TCompressionLevel>(level), outSize));
    EXPECT_EQ(outSize, 0u);
  }
}

TEST(CompressionLevels, MissingInputRaisesOnlyForCompression) {
  Bytes out;
  size_t outSize = 0;
  try {
    // A null input with non-zero length makes compression throw std::invalid_argument with this
    // exact message.
    edbCompressBuffer(nullptr, 10, out, L1, outSize);
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "edbCompressBuffer - inBuf = nil");
  }
  outSize = 10;
  // Decompression of a null input only returns false, with no exception.
  EXPECT_FALSE(edbDecompressBuffer(nullptr, 10, out, L1, outSize));
}

TEST(CompressionLevels, ExpectedSizeZeroFails) {
  const Bytes in = Text(100);
  // An expected size of zero fails at every level, even for a valid stream.
  for (auto level : {L1, L2, L3}) {
    const Bytes packed = Compress(in, level);
    Bytes back;
    EXPECT_FALSE(Decompress(packed, level, 0, &back));
  }
}

TEST(CompressionLevels, CallsRunInParallelThreads) {
  const Bytes a = Text(300000), b = Random(200000, 3);
  Bytes pa, pb, ba, bb;
  // Both threads compress and decompress at once on separate data and levels; results must match
  // inputs and a later single-threaded call.
  std::thread ta([&] {
    pa = Compress(a, L3);
    Decompress(pa, L3, a.size(), &ba);
  });
  std::thread tb([&] {
    pb = Compress(b, L2);
    Decompress(pb, L2, b.size(), &bb);
  });
  ta.join();
  tb.join();
  EXPECT_EQ(ba, a);
  EXPECT_EQ(bb, b);
  EXPECT_EQ(pa, Compress(a, L3)) << "same bytes as a call on its own";
}

TEST(CompressionLevels, RandomDataStaysWithinTheOutputBuffer) {
  for (auto level : {L2, L3}) {
    const Bytes in = Random(100000, 11);
    const Bytes packed = Compress(in, level);
    // The bound is input + input/20 + 50, the same formula as the 512 + 25 + 50 = 587 buffer in
    // OutputThatDoesNotFitFails.
    EXPECT_LE(packed.size(), in.size() + in.size() / 20 + 50);
    Bytes back;
    ASSERT_TRUE(Decompress(packed, level, in.size(), &back));
    EXPECT_EQ(back, in);
  }
}

}  // namespace
}  // namespace gl::edb
