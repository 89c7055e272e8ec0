// PPMd variant G against the vectors in tests/vectors/ppmd-g: the coder against
// the traces, the encoder byte for byte and the decoder back to the input for every
// vector at both levels, the restarts where the manifest puts them, the suballocator's
// accounting, and damaged payloads.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "edb/compression/ppmd_g_model.h"
#include "edb/compression/ppmd_g_range_coder.h"
#include "edb/compression/ppmd_g_suballocator.h"
#include "support/test_support.h"

namespace gl::edb::ppmd {
namespace {

std::filesystem::path VectorDir() { return test::TestDataDir() / "ppmd-g"; }

// zlib's CRC-32 seeded with 0, matching the hexadecimal checksums in the manifest.
uint32_t Crc32(const std::vector<uint8_t>& bytes) {
  return static_cast<uint32_t>(crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
}

struct Setting {
  const char* suffix;  // file name part
  int order;
  uint32_t memoryMb;
};
// Index 0 and 1 here select the matching entries of the two-element arrays in ManifestRow.
constexpr Setting kSettings[] = {{"o5m20", 5, 20}, {"o16m50", 16, 50}};

struct ManifestRow {
  std::string name;
  size_t inputSize = 0;
  // Indexed by setting, like the other two-element arrays in this row.
  size_t payloadSize[2] = {};
  uint32_t crcInput = 0;
  uint32_t crcPayload[2] = {};
  int restarts[2] = {};
  uint64_t restartAfter[2] = {};  // 0 when none
};

// Splits one line on tabs; consecutive tabs give empty fields, but a trailing tab adds none.
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  std::string field;
  while (std::getline(in, field, '\t')) fields.push_back(field);
  return fields;
}

// Parses MANIFEST.tsv once on first use into a function-local static; later calls return the same
// rows.
const std::vector<ManifestRow>& Manifest() {
  static const std::vector<ManifestRow> rows = [] {
    std::vector<ManifestRow> result;
    std::ifstream in(VectorDir() / "MANIFEST.tsv");
    std::string line;
    // Skips the header line before the data rows.
    std::getline(in, line);  // column names
    while (std::getline(in, line)) {
      const auto f = SplitTabs(line);
      // Rows with fewer than 11 columns are skipped, not reported.
      if (f.size() < 11) continue;
      ManifestRow r;
      r.name = f[0];
      r.inputSize = std::stoul(f[1]);
      r.payloadSize[0] = std::stoul(f[2]);
      r.payloadSize[1] = std::stoul(f[3]);
      // Checksums are stored in hexadecimal; sizes and restart counts are decimal, and std::stoul
      // or std::stoi throws on a malformed field.
      r.crcInput = static_cast<uint32_t>(std::stoul(f[4], nullptr, 16));
      r.crcPayload[0] = static_cast<uint32_t>(std::stoul(f[5], nullptr, 16));
      r.crcPayload[1] = static_cast<uint32_t>(std::stoul(f[6], nullptr, 16));
      r.restarts[0] = std::stoi(f[7]);
      // A dash means no restart and becomes 0.
      r.restartAfter[0] = f[8] == "-" ? 0 : std::stoull(f[8]);
      r.restarts[1] = std::stoi(f[9]);
      r.restartAfter[1] = f[10] == "-" ? 0 : std::stoull(f[10]);
      result.push_back(r);
    }
    return result;
  }();
  return rows;
}

std::vector<uint8_t> Encode(const std::vector<uint8_t>& in, const Setting& s, ChunkInfo* info = nullptr) {
  // Capacity of input + input/8 + 64 bytes; the vector is then trimmed to the count EncodeChunk
  // returns.
  std::vector<uint8_t> out(in.size() + in.size() / 8 + 64);
  out.resize(EncodeChunk(in.data(), in.size(), s.order, s.memoryMb, out.data(), out.size(), info));
  return out;
}

std::vector<uint8_t> Decode(const std::vector<uint8_t>& payload, const Setting& s, size_t capacity,
                            ChunkInfo* info = nullptr, size_t* consumed = nullptr) {
  // The caller picks the capacity so that tests can leave room for a decoder that writes too much.
  std::vector<uint8_t> out(capacity);
  out.resize(DecodeChunk(payload.data(), payload.size(), s.order, s.memoryMb, out.data(), out.size(), info, consumed));
  return out;
}

TEST(PpmdGVectors, ManifestListsEveryVector) {
  // Ten rows are expected; a missing or misplaced vector directory yields zero rows and fails here
  // first.
  ASSERT_EQ(Manifest().size(), 10u) << "vectors not found under " << VectorDir();
  for (const auto& row : Manifest()) {
    const auto in = test::ReadFileBytes(VectorDir() / (row.name + ".in"));
    EXPECT_EQ(in.size(), row.inputSize) << row.name;
    EXPECT_EQ(Crc32(in), row.crcInput) << row.name;
  }
}

// ---- The range coder alone: re-coding the traced intervals gives the payloads ----

struct TraceCase {
  const char* file;
  const char* payload;
};

class PpmdGTrace : public ::testing::TestWithParam<TraceCase> {};

TEST_P(PpmdGTrace, CoderReproducesPayload) {
  // Each trace row lists one coded interval; the header line is skipped below.
  std::ifstream in(VectorDir() / GetParam().file);
  ASSERT_TRUE(in) << GetParam().file;
  const auto expected = test::ReadFileBytes(VectorDir() / GetParam().payload);
  // Sixteen spare bytes let an encoder that writes too much show up as a mismatch, not a capacity
  // failure.
  std::vector<uint8_t> out(expected.size() + 16);
  RangeEncoder coder(out.data(), out.size());
  std::string line;
  std::getline(in, line);
  int intervals = 0;
  while (std::getline(in, line)) {
    const auto f = SplitTabs(line);
    ASSERT_GE(f.size(), 8u) << line;
    // Columns 5, 6 and 7 hold the interval's low, high and total; column 2 tells binary from
    // ordinary intervals.
    const uint32_t lo = std::stoul(f[5]), hi = std::stoul(f[6]), total = std::stoul(f[7]);
    if (f[2] == "bin") {
      // Binary intervals always use the fixed total kBinTotal, so the trace must agree.
      ASSERT_EQ(total, kBinTotal);
      coder.EncodeBinary(lo, hi);
    } else {
      coder.Encode(lo, hi, total);
    }
    ++intervals;
  }
  coder.Flush();
  out.resize(coder.Written());
  EXPECT_GT(intervals, 0);
  EXPECT_EQ(out, expected);
}

INSTANTIATE_TEST_SUITE_P(Traces, PpmdGTrace,
                         ::testing::Values(TraceCase{"one-byte.o5m20.trace.tsv", "one-byte.o5m20.bin"},
                                           TraceCase{"sentence.o5m20.trace.tsv", "sentence.o5m20.bin"},
                                           TraceCase{"sentence.o16m50.trace.tsv", "sentence.o16m50.bin"},
                                           TraceCase{"english-2k.o5m20.trace.tsv", "english-2k.o5m20.bin"}));

TEST(PpmdGCoder, WorkedExampleOfTheNote) {
  uint8_t out[8];
  RangeEncoder coder(out, sizeof out);
  coder.EncodeBinary(8594, 16384);
  coder.Encode(64, 65, 256);
  coder.Encode(260, 261, 261);
  coder.Flush();
  // These three intervals flush to six bytes.
  ASSERT_EQ(coder.Written(), 6u);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{0xA5, 0x2F, 0x16, 0x36, 0x00, 0x00}));
}

TEST(PpmdGCoder, EncoderStopsAtItsCapacity) {
  // Five bytes is one fewer than the six the same intervals need.
  uint8_t out[5];
  RangeEncoder coder(out, sizeof out);
  coder.EncodeBinary(8594, 16384);
  coder.Encode(64, 65, 256);
  coder.Encode(260, 261, 261);
  EXPECT_THROW(coder.Flush(), PpmdError);
}

// ---- Every vector at both levels ----

struct VectorCase {
  std::string name;
  int setting;  // index into kSettings
};

// Ten vector names times two settings gives twenty cases.
std::vector<VectorCase> AllVectorCases() {
  std::vector<VectorCase> cases;
  for (const char* name : {"one-byte", "sentence", "english-2k", "cp1252-crlf-50k", "random-64k", "repetitive-200k",
                           "restart-o5", "restart-o16", "all-bytes-512", "empty"}) {
    for (int s = 0; s < 2; ++s) cases.push_back({name, s});
  }
  return cases;
}

class PpmdGVector : public ::testing::TestWithParam<VectorCase> {
 protected:
  // Linear search by name; a vector absent from the manifest throws, failing that test alone.
  const ManifestRow& Row() const {
    for (const auto& r : Manifest()) {
      if (r.name == GetParam().name) return r;
    }
    throw std::runtime_error("not in MANIFEST.tsv: " + GetParam().name);
  }
  const Setting& S() const { return kSettings[GetParam().setting]; }
  std::vector<uint8_t> Input() const { return test::ReadFileBytes(VectorDir() / (GetParam().name + ".in")); }
  std::vector<uint8_t> Payload() const {
    return test::ReadFileBytes(VectorDir() / (GetParam().name + "." + S().suffix + ".bin"));
  }
};

TEST_P(PpmdGVector, EncoderReproducesPayload) {
  const auto& row = Row();
  const auto expected = Payload();
  // Size and checksum are checked first, so a stale payload file is told apart from an encoder
  // mismatch.
  ASSERT_EQ(expected.size(), row.payloadSize[GetParam().setting]);
  ASSERT_EQ(Crc32(expected), row.crcPayload[GetParam().setting]);
  ChunkInfo info;
  const auto out = Encode(Input(), S(), &info);
  ASSERT_EQ(out.size(), expected.size());
  size_t firstDifference = 0;
  while (firstDifference < out.size() && out[firstDifference] == expected[firstDifference]) ++firstDifference;
  EXPECT_EQ(firstDifference, out.size()) << "first differing payload byte";
  // Restart count and the first restart position must both match the manifest; later restarts are
  // not compared.
  ASSERT_EQ(static_cast<int>(info.restartAfterByte.size()), row.restarts[GetParam().setting]);
  if (!info.restartAfterByte.empty()) {
    EXPECT_EQ(info.restartAfterByte[0], row.restartAfter[GetParam().setting]);
  }
}

TEST_P(PpmdGVector, DecoderRestoresInput) {
  const auto& row = Row();
  const auto payload = Payload();
  ChunkInfo info;
  size_t consumed = 0;
  // Capacity is one byte above the input size, so a decoder that produced an extra byte would be
  // seen.
  const auto out = Decode(payload, S(), row.inputSize + 1, &info, &consumed);
  EXPECT_EQ(consumed, payload.size()) << "the decoder reads exactly the payload";
  ASSERT_EQ(out.size(), row.inputSize);
  EXPECT_EQ(Crc32(out), row.crcInput);
  EXPECT_EQ(out, Input());
  ASSERT_EQ(static_cast<int>(info.restartAfterByte.size()), row.restarts[GetParam().setting]);
  if (!info.restartAfterByte.empty()) {
    EXPECT_EQ(info.restartAfterByte[0], row.restartAfter[GetParam().setting]);
  }
}

TEST_P(PpmdGVector, DecoderRefusesOutputBeyondCapacity) {
  const auto& row = Row();
  if (row.inputSize == 0) GTEST_SKIP() << "nothing to cut";
  if (row.inputSize > 100000) GTEST_SKIP() << "the small vectors show it; keeps the suite fast";
  const auto payload = Payload();
  // One byte too small: decoding must throw PpmdOutputFull, not write past the buffer.
  std::vector<uint8_t> out(row.inputSize - 1);
  EXPECT_THROW(DecodeChunk(payload.data(), payload.size(), S().order, S().memoryMb, out.data(), out.size()),
               PpmdOutputFull);
}

// Test names may not contain '-', so each is replaced with '_'.
std::string VectorCaseName(const ::testing::TestParamInfo<VectorCase>& info) {
  std::string name = info.param.name + "_" + kSettings[info.param.setting].suffix;
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(All, PpmdGVector, ::testing::ValuesIn(AllVectorCases()), VectorCaseName);

// ---- Model independence: two chunks in two threads at once ----

TEST(PpmdGThreads, TwoModelsRunAtTheSameTime) {
  // Each thread uses a different setting, so two models of different order and memory run at once.
  const auto inA = test::ReadFileBytes(VectorDir() / "cp1252-crlf-50k.in");
  const auto inB = test::ReadFileBytes(VectorDir() / "random-64k.in");
  const auto wantA = test::ReadFileBytes(VectorDir() / "cp1252-crlf-50k.o16m50.bin");
  const auto wantB = test::ReadFileBytes(VectorDir() / "random-64k.o5m20.bin");
  std::vector<uint8_t> outA, outB, backA, backB;
  std::thread a([&] {
    outA = Encode(inA, kSettings[1]);
    backA = Decode(wantA, kSettings[1], inA.size());
  });
  std::thread b([&] {
    outB = Encode(inB, kSettings[0]);
    backB = Decode(wantB, kSettings[0], inB.size());
  });
  a.join();
  b.join();
  EXPECT_EQ(outA, wantA);
  EXPECT_EQ(outB, wantB);
  EXPECT_EQ(backA, inA);
  EXPECT_EQ(backB, inB);
}

// ---- Round trips beyond the vectors ----

TEST(PpmdGRoundTrip, OtherOrdersAndSmallArenas) {
  const auto text = test::ReadFileBytes(VectorDir() / "cp1252-crlf-50k.in");
  for (int order : {2, 3, 8, 12}) {
    for (uint32_t mb : {1u, 2u}) {
      const Setting s{"", order, mb};
      ChunkInfo info;
      const auto payload = Encode(text, s, &info);
      EXPECT_EQ(Decode(payload, s, text.size()), text) << "order " << order << ", " << mb << " MB";
      // At order 8 or more, one megabyte must run out on this 50k text and force at least one
      // restart.
      if (order >= 8 && mb == 1) {
        EXPECT_FALSE(info.restartAfterByte.empty()) << "1 MB should run out";
      }
    }
  }
}

TEST(PpmdGRoundTrip, RejectsUnsupportedParameters) {
  uint8_t out[16];
  const uint8_t in[1] = {1};
  // Orders 1 and 17 and a memory size of 0 are refused before any coding.
  EXPECT_THROW(EncodeChunk(in, 1, 1, 20, out, sizeof out), std::invalid_argument);
  EXPECT_THROW(EncodeChunk(in, 1, 17, 20, out, sizeof out), std::invalid_argument);
  EXPECT_THROW(EncodeChunk(in, 1, 5, 0, out, sizeof out), std::invalid_argument);
  EXPECT_THROW(DecodeChunk(in, 1, 1, 20, out, sizeof out), std::invalid_argument);
}

// ---- Damaged payloads: never a crash, a hang or output beyond the capacity ----

TEST(PpmdGDamage, TruncatedPayloadsFail) {
  const auto payload = test::ReadFileBytes(VectorDir() / "english-2k.o5m20.bin");
  // Every cut up to 16 bytes, then every 37th; each shortened payload must throw PpmdError.
  for (size_t cut = 0; cut < payload.size(); cut += (cut < 16 ? 1 : 37)) {
    const std::vector<uint8_t> shortened(payload.begin(), payload.begin() + cut);
    std::vector<uint8_t> out(4096);
    EXPECT_THROW(DecodeChunk(shortened.data(), shortened.size(), 5, 20, out.data(), out.size()), PpmdError)
        << "cut at " << cut;
  }
}

TEST(PpmdGDamage, FlippedBytesStayWithinBounds) {
  const auto payload = test::ReadFileBytes(VectorDir() / "sentence.o16m50.bin");
  for (size_t i = 0; i < payload.size(); ++i) {
    // Low-bit, high-bit and whole-byte flips at every position: the decoder either throws
    // PpmdError or returns no more than the 100-byte capacity.
    for (uint8_t mask : {0x01, 0x80, 0xFF}) {
      auto damaged = payload;
      damaged[i] ^= mask;
      std::vector<uint8_t> out(100);
      try {
        const size_t n = DecodeChunk(damaged.data(), damaged.size(), 16, 50, out.data(), out.size());
        EXPECT_LE(n, out.size());
      } catch (const PpmdError&) {
      }
    }
  }
}

// ---- The suballocator's accounting (note section 4) ----

TEST(PpmdGSubAllocator, SizeClasses) {
  // Units per size class for all kIndexCount classes.
  const int expected[kIndexCount] = {1,  2,  3,  4,  6,  8,  10, 12, 15, 18, 21,  24,  28,  32,  36,  40,  44,  48,  52,
                                     56, 60, 64, 68, 72, 76, 80, 84, 88, 92, 96, 100, 104, 108, 112, 116, 120, 124, 128};
  for (int i = 0; i < kIndexCount; ++i) EXPECT_EQ(Indx2Units(i), expected[i]) << i;
  // Units2Indx must return the smallest class that holds n units: that class fits n and the one
  // below it does not.
  for (int n = 1; n <= kMaxBlockUnits; ++n) {
    const int c = Units2Indx(n);
    EXPECT_GE(Indx2Units(c), n);
    if (c > 0) {
      EXPECT_LT(Indx2Units(c - 1), n);
    }
  }
}

TEST(PpmdGSubAllocator, UnitCounts) {
  EXPECT_EQ(SubAllocator(20).UnitCount(), 1747626u);
  EXPECT_EQ(SubAllocator(50).UnitCount(), 4369066u);
}

TEST(PpmdGSubAllocator, ReserveReleaseAndSearchOrder) {
  // The reserve of 16 384 units is 128 blocks of 128.
  SubAllocator a(1);  // 87 381 units, 16 384 of them reserve
  // 87 381 − 16 384 = 70 997 units of gap.
  const int gapUnits = 87381 - 16384;
  int blocks = 0;
  while (a.AllocUnits(128) != 0) {
    if (++blocks > 1000) FAIL() << "the gap never ends";
  }
  // The failing 128-unit request released the reserve but could not use it: after the
  // release the search starts one class above the request, and there is none above 37.
  EXPECT_EQ(blocks, gapUnits / 128);
  // Now the reserve serves 128-unit requests from the free list.
  EXPECT_NE(a.AllocUnits(128), 0u);
  // Contexts: the rest of the gap first, then the remaining 127 reserve blocks split
  // down to single units through the free lists, every unit used.
  int contexts = 0;
  while (a.AllocContext() != 0) {
    if (++contexts > 200000) FAIL() << "contexts never run out";
  }
  // 70 997 = 554 × 128 + 85, so 554 large blocks come first, and then 85 + 127 × 128 = 16 341
  // contexts.
  EXPECT_EQ(contexts, gapUnits % 128 + 127 * 128);
  // Once contexts run out, no unit at all remains.
  EXPECT_EQ(a.AllocUnits(1), 0u);
}

TEST(PpmdGSubAllocator, ExpandMovesOnlyAcrossClasses) {
  SubAllocator a(1);
  // A one-unit block in class 0, expanded to two units, must move to class 1.
  const uint32_t one = a.AllocUnits(1);
  const uint32_t two = a.ExpandUnits(one, 1);  // class 0 -> class 1: moves
  EXPECT_NE(two, one);
  EXPECT_EQ(a.AllocUnits(1), one) << "the old block went to the free list of class 0";
  // A 5-unit request is served from class 4, whose blocks hold 6 units.
  const uint32_t six = a.AllocUnits(5);  // class 4 holds 6 units
  EXPECT_EQ(a.ExpandUnits(six, 5), six) << "5 -> 6 units stay in class 4";
}

TEST(PpmdGSubAllocator, ShrinkSplitsOrMoves) {
  SubAllocator a(1);
  const uint32_t six = a.AllocUnits(6);
  // No free 2-unit block: the block stays and its 4-unit tail goes to class 3.
  EXPECT_EQ(a.ShrinkUnits(six, 6, 2), six);
  EXPECT_EQ(a.AllocUnits(4), six + 2 * kUnitSize);
  // A free 2-unit block: the states move there and the 6-unit block goes to class 4.
  const uint32_t other = a.AllocUnits(6);
  const uint32_t spare = a.AllocUnits(2);
  a.FreeUnits(spare, 2);
  EXPECT_EQ(a.ShrinkUnits(other, 6, 2), spare);
  EXPECT_EQ(a.AllocUnits(5), other);
  // A 5-unit tail is split into 4 + 1.
  const uint32_t ten = a.AllocUnits(10);
  EXPECT_EQ(a.ShrinkUnits(ten, 10, 5), ten);  // class 6 -> class 4 (6 units): tail 4
  EXPECT_EQ(a.AllocUnits(4), ten + 6 * kUnitSize);
  const uint32_t fifteen = a.AllocUnits(15);
  // Class 8 holds 15 units; shrinking to 10 lands in class 6, leaving a 5-unit tail that no class
  // holds exactly.
  EXPECT_EQ(a.ShrinkUnits(fifteen, 15, 10), fifteen);  // tail 5 = 4 + 1
  // The single unit sits at unit 14, after the four-unit piece at units 10 to 13.
  EXPECT_EQ(a.AllocUnits(1), fifteen + 14 * kUnitSize);
  EXPECT_EQ(a.AllocUnits(4), fifteen + 10 * kUnitSize);
}

}  // namespace
}  // namespace gl::edb::ppmd
