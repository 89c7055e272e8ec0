/*
 * Encodes a directory entry to and from its fixed 512-byte layout and converts the clock to
 * FILETIME and DOS date/time. Encode zeroes the whole buffer before placing fields, so reserved
 * gaps and the name tail stay zero. Decode reads the name up to its first zero byte or
 * kMaxNameLength bytes.
 */
#include "edb/container/dir_entry.h"

#include <cstring>
#include <ctime>

#include "dataset/coding.h"

namespace gl::edb {
namespace {
// Seconds from 1601-01-01 to 1970-01-01, the offset between Unix time and FILETIME.
constexpr int64_t kUnixEpochAsFileTimeSeconds = 11644473600LL;
}

void TFileRec::Encode(uint8_t* out) const {
  ByteSpan b(out, kSize);
  // Zeroing first leaves reserved bytes and the name terminator zero.
  std::memset(out, 0, kSize);
  PutI32(b, 0, firstMapPageNo);
  PutI64(b, 4, size);
  PutU64(b, 12, creationTime);
  PutU64(b, 20, lastWriteTime);
  PutU64(b, 28, lastAccessTime);
  PutU32(b, 36, attributes);
  PutI32(b, 40, parentID);
  std::memcpy(out + 48, passwordRecord.data(), kPasswordRecordSize);
  out[220] = isDirectory;
  out[221] = deleted;
  out[222] = hasPassword;
  // Longer names are cut to 259 bytes, so byte 483 stays zero and the name stays terminated.
  std::memcpy(out + 224, fileName.data(), std::min(fileName.size(), kMaxNameLength));
}

TFileRec TFileRec::Decode(const uint8_t* bytes) {
  ConstByteSpan b(bytes, kSize);
  TFileRec r;
  r.firstMapPageNo = GetI32(b, 0);
  r.size = GetI64(b, 4);
  r.creationTime = GetU64(b, 12);
  r.lastWriteTime = GetU64(b, 20);
  r.lastAccessTime = GetU64(b, 28);
  r.attributes = GetU32(b, 36);
  r.parentID = GetI32(b, 40);
  std::memcpy(r.passwordRecord.data(), bytes + 48, kPasswordRecordSize);
  r.isDirectory = bytes[220];
  r.deleted = bytes[221];
  r.hasPassword = bytes[222];
  const char* name = reinterpret_cast<const char*>(bytes + 224);
  r.fileName.assign(name, strnlen(name, kMaxNameLength));
  return r;
}

uint64_t NowFileTime() {
  std::time_t t = std::time(nullptr);
  // Every file write stamps its entry; the conversion through the time zone
  // is done once per second.
  thread_local std::time_t lastSecond = -1;
  thread_local uint64_t lastValue = 0;
  // The cache is per thread, so each thread converts at most once per second.
  if (t == lastSecond) return lastValue;
  std::tm local{};
  localtime_r(&t, &local);
  // Clearing the low bit rounds down to an even second, matching DOS's two-second resolution:
  // 12:00:07 becomes 12:00:06.
  local.tm_sec &= ~1;
  // -1 lets mktime decide daylight saving itself.
  local.tm_isdst = -1;
  std::time_t rounded = std::mktime(&local);
  // If mktime fails, the raw Unix time is rounded down to an even second instead.
  if (rounded == static_cast<std::time_t>(-1)) rounded = t - (t & 1);
  lastSecond = t;
  // Example: rounded 0 (1970-01-01) gives 11644473600 × 10^7.
  lastValue = static_cast<uint64_t>(rounded + kUnixEpochAsFileTimeSeconds) * 10000000ULL;
  return lastValue;
}

int32_t FileTimeToLocalDosDateTime(uint64_t fileTime) {
  int64_t secs = static_cast<int64_t>(fileTime / 10000000ULL) - kUnixEpochAsFileTimeSeconds;
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm local{};
  // DOS years cover 1980 to 2107 (tm_year 80 to 207); a failed or out-of-range conversion yields
  // 0.
  if (!localtime_r(&t, &local) || local.tm_year < 80 || local.tm_year > 207) return 0;
  // Bits 9 to 15 hold year-1980, bits 5 to 8 the month and bits 0 to 4 the day; 2024-03-15 gives
  // (44<<9)|(3<<5)|15.
  uint32_t date = static_cast<uint32_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  // Seconds are stored halved, so odd seconds are lost.
  uint32_t time = static_cast<uint32_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
  return static_cast<int32_t>((date << 16) | time);
}

}  // namespace gl::edb
