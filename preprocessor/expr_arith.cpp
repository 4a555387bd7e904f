// Double-word arithmetic of #if expressions at a precision of 1 to 128 bits. Every shift count
// is checked before shifting so that no shift is as wide as its operand.
#include <initializer_list>

#include "preprocessor/cpp_expr.h"

namespace {

constexpr uint64_t all_ones = ~uint64_t{0};

// Shifts of the 128-bit pair by counts below 128.
void pair_shl(expr_value &v, uint64_t n) {
  // A zero count has to leave early, because the last branch would otherwise shift the other word
  // by the full 64 bits.
  if (n == 0) return;
  if (n >= 64) {
    v.high = n == 64 ? v.low : v.low << (n - 64);
    v.low = 0;
  } else {
    v.high = (v.high << n) | (v.low >> (64 - n));
    v.low <<= n;
  }
}

void pair_shr(expr_value &v, uint64_t n) {
  if (n == 0) return;
  if (n >= 64) {
    v.low = n == 64 ? v.high : v.high >> (n - 64);
    v.high = 0;
  } else {
    v.low = (v.low >> n) | (v.high << (64 - n));
    v.high >>= n;
  }
}

// The bits at and above position `from` (below 128) of a pair.
expr_value bits_from(uint64_t from) {
  expr_value mask{all_ones, all_ones, false, false};
  pair_shl(mask, from);
  return mask;
}

bool bit_set(expr_value v, std::size_t bit) {
  return bit < 64 ? ((v.low >> bit) & 1) != 0 : ((v.high >> (bit - 64)) & 1) != 0;
}

}  // namespace

// Clears the bits at and above the precision and leaves both flags alone. Equality and sign tests
// read the raw words, so operands must be in this trimmed form. At 128 bits there is nothing to
// clear, and bits_from accepts only positions below 128.
expr_value num_trim(expr_value v, std::size_t precision) {
  if (precision >= 128) return v;
  expr_value mask = bits_from(precision);
  v.high &= ~mask.high;
  v.low &= ~mask.low;
  return v;
}

// Tests the sign bit without looking at is_unsigned, so callers check signedness first. Zero
// counts as positive, and the precision must be at least 1.
bool num_positive(expr_value v, std::size_t precision) { return !bit_set(v, precision - 1); }
bool num_zero(expr_value v) { return v.high == 0 && v.low == 0; }
bool num_equal(expr_value a, expr_value b) { return a.high == b.high && a.low == b.low; }

expr_value num_negate(expr_value v, std::size_t precision) {
  expr_value orig = v;
  v.high = ~v.high;
  v.low = ~v.low + 1;
  // Adding one carries into the high word exactly when the low word wraps to zero.
  if (v.low == 0) ++v.high;
  v = num_trim(v, precision);
  // Apart from zero, only the most negative value is its own negation: at 8 bits 0x80 inverts to
  // 0x7f and becomes 0x80 again.
  v.overflow = !v.is_unsigned && num_equal(v, orig) && !num_zero(orig);
  return v;
}

bool num_greater_eq(expr_value a, expr_value b, std::size_t precision) {
  if (!a.is_unsigned && !b.is_unsigned) {
    bool a_pos = num_positive(a, precision);
    if (a_pos != num_positive(b, precision)) return a_pos;
  }
  // Values of equal sign order the same way as their bit patterns: at 8 bits -1 is 0xff and -2 is
  // 0xfe. If either operand is unsigned, the sign test is skipped, so -1 compares as the largest
  // value.
  if (a.high != b.high) return a.high > b.high;
  return a.low >= b.low;
}

expr_value num_rshift(expr_value v, uint64_t count, std::size_t precision) {
  bool fill = !v.is_unsigned && !num_positive(v, precision);
  v.overflow = false;
  if (count >= precision) {
    v.high = v.low = fill ? all_ones : 0;
    return num_trim(v, precision);
  }
  // Bits above the precision are zero in a trimmed value, so the sign is copied up there first. At
  // 8 bits 0x80 shifted right by 1 then gives 0xc0 instead of 0x40.
  if (fill && precision < 128) {
    expr_value ext = bits_from(precision);
    v.high |= ext.high;
    v.low |= ext.low;
  }
  pair_shr(v, count);
  // pair_shr brings in zeros at the top of the pair, which would show in wide precisions. A zero
  // count brings in none and would ask bits_from for position 128.
  if (fill && count != 0) {
    expr_value top = bits_from(128 - count);
    v.high |= top.high;
    v.low |= top.low;
  }
  return num_trim(v, precision);
}

expr_value num_lshift(expr_value v, uint64_t count, std::size_t precision) {
  if (count >= precision) {
    v.overflow = !v.is_unsigned && !num_zero(v);
    v.high = v.low = 0;
    return v;
  }
  expr_value orig = v;
  pair_shl(v, count);
  v = num_trim(v, precision);
  v.overflow = false;
  if (!v.is_unsigned) {
    // Shifting back must restore the operand, or significant bits were lost. At 8 bits 0x40
    // shifted left by 1 is 0x80, which comes back as 0xc0, so it overflows.
    expr_value back = num_rshift(v, count, precision);
    v.overflow = !num_equal(back, orig);
  }
  return v;
}

expr_value num_shift(expr_value left, expr_value right, bool to_left, std::size_t precision) {
  // A negative count shifts the other way by its magnitude, so 8 << -2 is 8 >> 2, which is 2.
  if (!right.is_unsigned && !num_positive(right, precision)) {
    to_left = !to_left;
    right = num_negate(right, precision);
  }
  // A count that needs the high word is replaced by the largest 64-bit one, which still exceeds
  // any precision and takes the full-width path.
  uint64_t count = right.high != 0 ? all_ones : right.low;
  return to_left ? num_lshift(left, count, precision) : num_rshift(left, count, precision);
}

expr_value num_add(expr_value a, expr_value b, std::size_t precision) {
  expr_value r;
  r.low = a.low + b.low;
  // The low sum is smaller than an addend exactly when it wrapped, which is the carry.
  r.high = a.high + b.high + (r.low < a.low ? 1 : 0);
  r.is_unsigned = a.is_unsigned || b.is_unsigned;
  r.overflow = false;
  r = num_trim(r, precision);
  if (!r.is_unsigned) {
    bool a_pos = num_positive(a, precision);
    // A signed sum overflows when both operands share a sign that the result lacks: at 8 bits 0x7f
    // + 0x01 gives 0x80.
    r.overflow = a_pos == num_positive(b, precision) && a_pos != num_positive(r, precision);
  }
  return r;
}

expr_value num_subtract(expr_value a, expr_value b, std::size_t precision) {
  return num_add(a, num_negate(b, precision), precision);
}

namespace {

// The 128-bit product of two 64-bit words, built from 32-bit halves.
expr_value multiply_words(uint64_t a, uint64_t b) {
  uint64_t a_lo = a & 0xffffffffu, a_hi = a >> 32, b_lo = b & 0xffffffffu, b_hi = b >> 32;
  uint64_t low_low = a_lo * b_lo, low_high = a_lo * b_hi, high_low = a_hi * b_lo, high_high = a_hi * b_hi;
  // Three values below 2^32 are added, so the sum fits in 64 bits and its upper half is the carry
  // into the high word.
  uint64_t middle = (low_low >> 32) + (low_high & 0xffffffffu) + (high_low & 0xffffffffu);
  expr_value r{};
  r.low = (middle << 32) | (low_low & 0xffffffffu);
  r.high = high_high + (low_high >> 32) + (high_low >> 32) + (middle >> 32);
  return r;
}

}  // namespace

expr_value num_multiply(expr_value a, expr_value b, std::size_t precision) {
  bool is_unsigned = a.is_unsigned || b.is_unsigned;
  bool negate = false;
  // Signed operands are multiplied as magnitudes, and the sign is put back at the end.
  if (!is_unsigned) {
    if (!num_positive(a, precision)) { a = num_negate(a, precision); negate = !negate; }
    if (!num_positive(b, precision)) { b = num_negate(b, precision); negate = !negate; }
  }
  bool overflow = a.high != 0 && b.high != 0;
  expr_value r = multiply_words(a.low, b.low);
  // The cross products weigh 2^64, so their low words belong in the high word of the result, and
  // anything above that is lost.
  for (expr_value part : {multiply_words(a.high, b.low), multiply_words(a.low, b.high)}) {
    if (part.high != 0) overflow = true;
    uint64_t before = r.high;
    r.high += part.low;
    if (r.high < before) overflow = true;
  }
  expr_value trimmed = num_trim(r, precision);
  if (!num_equal(trimmed, r)) overflow = true;
  r = trimmed;
  r.is_unsigned = is_unsigned;
  if (negate) r = num_negate(r, precision);
  r.is_unsigned = is_unsigned;
  // A nonzero result with the wrong sign has also overflowed. At 8 bits 16 * 8 gives 0x80, which
  // reads as negative, while -16 * 8 gives the same bits correctly.
  r.overflow = !is_unsigned && (overflow || (negate == num_positive(r, precision) && !num_zero(r)));
  return r;
}

// Binary long division on magnitudes. The divisor must not be zero, since __builtin_clzll is
// undefined for it; apply_operator handles that case before calling.
expr_value num_divide(expr_value a, expr_value b, bool remainder, std::size_t precision) {
  bool is_unsigned = a.is_unsigned || b.is_unsigned;
  bool negate = false, left_negative = false;
  if (!is_unsigned) {
    if (!num_positive(a, precision)) { a = num_negate(a, precision); negate = true; left_negative = true; }
    if (!num_positive(b, precision)) { b = num_negate(b, precision); negate = !negate; }
  }
  std::size_t top = b.high != 0 ? 127 - static_cast<std::size_t>(__builtin_clzll(b.high))
                                : 63 - static_cast<std::size_t>(__builtin_clzll(b.low));
  // Lines up the divisor's highest set bit with the top bit of the precision. At 8 bits a divisor
  // of 2 has top 1 and moves up 6 places to 0x80, so the loop makes 7 passes.
  std::size_t steps = precision - 1 - top;
  pair_shl(b, steps);
  expr_value quotient{0, 0, false, false};
  for (std::size_t i = 0; i <= steps; ++i) {
    pair_shl(quotient, 1);
    if (a.high > b.high || (a.high == b.high && a.low >= b.low)) {
      uint64_t borrow = a.low < b.low ? 1 : 0;
      a.low -= b.low;
      a.high -= b.high + borrow;
      quotient.low |= 1;
    }
    pair_shr(b, 1);
  }
  expr_value r = remainder ? a : quotient;
  r.is_unsigned = is_unsigned;
  r.overflow = false;
  if (remainder) {
    // The remainder takes the sign of the dividend, so -7 % 2 is -1.
    if (left_negative) r = num_negate(r, precision);
    r.is_unsigned = is_unsigned;
    r.overflow = false;
    return r;
  }
  if (negate) r = num_negate(r, precision);
  r.is_unsigned = is_unsigned;
  r.overflow = !is_unsigned && negate == num_positive(r, precision) && !num_zero(r);
  return r;
}
