// PPMd variant G: Subbotin's carry-less range coder (shared/notes/ppmd-g.md, section 3).
//
// 32-bit low and range, all arithmetic modulo 2^32. Every coding event is an interval
// [lo, hi) of a total: an arbitrary total (range / total) or the binary total 2^14
// (range >> 14). After each interval the coder shifts out bytes while the top byte of
// low and low + range agree, or while the range is below 2^15 (then it first gives up
// the part of the range above the next multiple of 2^15, so no carry can reach bytes
// already written). The end writes the four bytes of low, most significant first.
//
// Worked example (vector one-byte, order 5 / 20 MB): the intervals [8594, 16384) of
// 2^14, [64, 65) of 256 and [260, 261) of 261 give the payload A5 2F 16 36 00 00.
//
// Both ends check their buffer: the encoder never writes past its capacity and the
// decoder never reads past its payload; either raises PpmdError instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace gl::edb::ppmd {

// A chunk that cannot be coded: output full, payload damaged or truncated.
class PpmdError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The decoder produced more than its output capacity.
class PpmdOutputFull : public PpmdError {
 public:
  PpmdOutputFull() : PpmdError("PPMd decoder: more data than expected") {}
};

inline constexpr uint32_t kTop = 1u << 24;
inline constexpr uint32_t kBot = 1u << 15;
inline constexpr int kBinTotalBits = 14;
inline constexpr uint32_t kBinTotal = 1u << kBinTotalBits;

class RangeEncoder {
 public:
  RangeEncoder(uint8_t* out, size_t capacity) : out_(out), capacity_(capacity) {}

  void Encode(uint32_t lo, uint32_t hi, uint32_t total) {
    const uint32_t r = range_ / total;
    if (r == 0 || hi <= lo || hi > total) throw PpmdError("PPMd encoder: interval out of range");
    low_ += lo * r;
    range_ = r * (hi - lo);
    Normalize();
  }
  void EncodeBinary(uint32_t lo, uint32_t hi) {
    const uint32_t r = range_ >> kBinTotalBits;
    low_ += lo * r;
    range_ = r * (hi - lo);
    Normalize();
  }
  void Flush() {
    for (int i = 0; i < 4; ++i) {
      Put(static_cast<uint8_t>(low_ >> 24));
      low_ <<= 8;
    }
  }
  size_t Written() const { return written_; }

 private:
  void Normalize() {
    for (;;) {
      if ((low_ ^ (low_ + range_)) >= kTop) {
        if (range_ >= kBot) return;
        range_ = (0u - low_) & (kBot - 1);
      }
      Put(static_cast<uint8_t>(low_ >> 24));
      range_ <<= 8;
      low_ <<= 8;
    }
  }
  void Put(uint8_t byte) {
    if (written_ == capacity_) throw PpmdError("PPMd encoder: output buffer full");
    out_[written_++] = byte;
  }

  uint32_t low_ = 0;
  uint32_t range_ = 0xFFFFFFFFu;
  uint8_t* out_;
  size_t capacity_;
  size_t written_ = 0;
};

class RangeDecoder {
 public:
  RangeDecoder(const uint8_t* in, size_t size) : in_(in), size_(size) {
    for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | Get();
  }

  // Position of the next interval of the given total; raises on a count outside it.
  uint32_t GetCount(uint32_t total) {
    range_ /= total;
    if (range_ == 0) throw PpmdError("PPMd decoder: range exhausted");
    const uint32_t count = (code_ - low_) / range_;
    if (count >= total) throw PpmdError("PPMd decoder: damaged data");
    return count;
  }
  uint32_t GetCountBinary() {
    range_ >>= kBinTotalBits;
    const uint32_t count = (code_ - low_) / range_;
    if (count >= kBinTotal) throw PpmdError("PPMd decoder: damaged data");
    return count;
  }
  // Removes [lo, hi) after GetCount / GetCountBinary.
  void Decode(uint32_t lo, uint32_t hi) {
    low_ += range_ * lo;
    range_ *= hi - lo;
    Normalize();
  }
  size_t Consumed() const { return pos_; }

 private:
  void Normalize() {
    for (;;) {
      if ((low_ ^ (low_ + range_)) >= kTop) {
        if (range_ >= kBot) return;
        range_ = (0u - low_) & (kBot - 1);
      }
      code_ = (code_ << 8) | Get();
      range_ <<= 8;
      low_ <<= 8;
    }
  }
  uint32_t Get() {
    if (pos_ == size_) throw PpmdError("PPMd decoder: data ends too early");
    return in_[pos_++];
  }

  uint32_t low_ = 0;
  uint32_t range_ = 0xFFFFFFFFu;
  uint32_t code_ = 0;
  const uint8_t* in_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace gl::edb::ppmd
