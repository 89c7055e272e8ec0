/*
 * Converts between doubles and the 6-byte real described in real6.h, with Pack writing every
 * encoding. Decoding puts back the implicit leading one and scales by the biased exponent.
 * Encoding rounds a 53-bit mantissa to 40 bits. FormatVersionReal6 computes an exact integer
 * mantissa for level / 10.
 */
#include "mti/real6.h"

#include <cmath>

namespace gl::mti {
namespace {

constexpr uint64_t kFracBits = 39;
constexpr uint64_t kFracMask = (uint64_t{1} << kFracBits) - 1;

TReal6 Pack(int exponent, uint64_t fraction, bool negative) {
  TReal6 r{};
  r[0] = static_cast<uint8_t>(exponent);
  // The mask also drops the implicit leading one at bit 39, which frees that bit of byte 5 for the
  // sign.
  uint64_t f = fraction & kFracMask;
  for (int i = 0; i < 5; ++i) r[1 + i] = static_cast<uint8_t>(f >> (8 * i));
  if (negative) r[5] |= 0x80;
  return r;
}

}  // namespace

double Real6ToDouble(ConstByteSpan b) {
  int e = b[0];
  if (e == 0) return 0.0;
  uint64_t f = 0;
  for (int i = 0; i < 5; ++i) f |= static_cast<uint64_t>(b[1 + i]) << (8 * i);
  bool neg = (f >> kFracBits) & 1;
  f &= kFracMask;
  // The 40-bit integer 1.f is scaled by 2^(e - 129 - 39); e = 131 with f = 0 gives 2^39 * 2^-37 =
  // 4.0.
  double v = std::ldexp(static_cast<double>((uint64_t{1} << kFracBits) | f), e - 129 - static_cast<int>(kFracBits));
  return neg ? -v : v;
}

std::optional<TReal6> DoubleToReal6(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  if (value == 0.0) return TReal6{};
  bool neg = value < 0;
  int k;
  double m = std::frexp(std::fabs(value), &k);  // m in [0.5, 1), value = m * 2^k
  // 53-bit integer mantissa, then round to 40 bits (implicit one + 39).
  uint64_t mant = static_cast<uint64_t>(std::ldexp(m, 53));
  // frexp's m is half the normalized mantissa, hence k - 1; 4.0 gives m = 0.5 and k = 3, so the
  // exponent is 131.
  int exponent = (k - 1) + 129;
  uint64_t keep = mant >> 13;
  uint64_t rest = mant & 0x1FFF;
  if (rest > 0x1000 || (rest == 0x1000 && (keep & 1))) ++keep;
  if (keep >> 40) {
    keep >>= 1;
    ++exponent;
  }
  if (exponent > 255) return std::nullopt;
  // Exponent 0 is reserved for the value 0 and nothing lies below it, so values this small become
  // 0.
  if (exponent < 1) return TReal6{};
  return Pack(exponent, keep, neg);
}

TReal6 FormatVersionReal6(int level) {
  if (level <= 0) return TReal6{};
  // level / 10 = M * 2^(k-39) with 2^39 <= M < 2^40; take the smallest such M
  // with M * 10 >= level * 2^(39-k), exactly in integers.
  int k = 0;
  while ((uint64_t{1} << (k + 1)) * 10 <= static_cast<uint64_t>(level)) ++k;
  while (k > -8 && (std::ldexp(1.0, k) * 10 > level)) --k;
  uint64_t num = static_cast<uint64_t>(level) << (39 - k);
  // Ceiling division; level 40 gives k = 2, num = 40 * 2^37 and m = 2^39 exactly, so the exponent
  // is 131 and Pack writes 83 00 00 00 00 00.
  uint64_t m = (num + 9) / 10;
  int exponent = k + 129;
  if (m >> 40) {
    m >>= 1;  // m was exactly 2^40
    ++exponent;
  }
  return Pack(exponent, m, false);
}

}  // namespace gl::mti
