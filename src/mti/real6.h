// The 6-byte real of the structure file and of "R" fields.
//
// | Byte | Meaning                                                        |
// |------|----------------------------------------------------------------|
// | 0    | exponent e, bias 129; e = 0 means the value 0                  |
// | 1-5  | 39-bit fraction f, least significant byte first; the top bit   |
// |      | of byte 5 is the sign s                                        |
// value = (-1)^s * 2^(e-129) * (1 + f / 2^39)
//
// Example: 4.0 = 2^2 -> e = 131: 83 00 00 00 00 00; -1.5 -> 81 00 00 00 00 C0.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "dataset/coding.h"

namespace gl::mti {

inline constexpr size_t kReal6Size = 6;
using TReal6 = std::array<uint8_t, kReal6Size>;
static_assert(sizeof(TReal6) == kReal6Size);

double Real6ToDouble(ConstByteSpan bytes);  // bytes.size() >= 6
// Nearest real6, ties to even; nothing when the value is out of the real6
// range (or not finite). Values below the smallest real6 become 0.
std::optional<TReal6> DoubleToReal6(double value);
// The smallest real6 not below level / 10, so that truncating ten times its
// value gives the level back (used for the format version of new tables).
TReal6 FormatVersionReal6(int level);

}  // namespace gl::mti
