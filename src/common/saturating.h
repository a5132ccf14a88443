// Counters that stop at their largest value instead of wrapping.
#pragma once

#include <concepts>
#include <limits>

namespace quilmor {

template <std::unsigned_integral T>
constexpr T saturating_add(T a, T b) {
  const T sum = static_cast<T>(a + b);
  return sum < a ? std::numeric_limits<T>::max() : sum;
}

// Adds `b` to `counter` in place, stopping at the maximum.
template <std::unsigned_integral T>
constexpr void saturating_increase(T& counter, T b) {
  counter = saturating_add(counter, b);
}

}  // namespace quilmor
