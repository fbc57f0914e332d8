#pragma once
// A small typed library of array operations for the ensemble model: vectors and matrices
// of doubles, created and combined element by element. Every operation returns a new value;
// inputs that do not fit (an empty vector for argmax, mismatched rows for dot) throw
// std::invalid_argument.

#include <cmath>
#include <cstddef>
#include <filesystem>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "records/json.h"

namespace tp::np {

using Vector = std::vector<double>;
using Matrix = std::vector<Vector>;
using BoolMatrix = std::vector<std::vector<bool>>;
using Shape = std::vector<long>;
using Index = std::vector<std::size_t>;

inline constexpr std::string_view float32 = "float32";
inline constexpr std::string_view float64 = "float64";
inline constexpr std::string_view int16 = "int16";
inline constexpr std::string_view int32 = "int32";
inline constexpr std::string_view int64 = "int64";
inline constexpr double nan = std::numeric_limits<double>::quiet_NaN();

/// The value itself (the typed values are already contiguous).
template <class T>
const T& asarray(const T& x) {
    return x;
}
template <class T>
const T& ascontiguousarray(const T& x) {
    return x;
}

/// n zeros (none for n <= 0); a shape gives the product of its entries, flat.
Vector zeros(long n);
Vector zeros(const Shape& shape);
Vector full(long n, double fill_value);
Vector full(const Shape& shape, double fill_value);

/// 0, 1, ..., n-1 (empty for n <= 0).
Vector arange(long n);

/// [i][j] = a[i] * b[j].
Matrix outer(const Vector& a, const Vector& b);

/// Inner product over the common length (0 without one).
double dot(const Vector& a, const Vector& b);
/// Matrix product; throws when `a` is empty, `b` is empty or a row of `a` is shorter than
/// the number of rows of `b`.
Matrix dot(const Matrix& a, const Matrix& b);

/// shape[0] rows of shape[1] pairs (i, j); throws for fewer than two entries.
std::vector<std::vector<std::pair<long, long>>> indices(const Shape& shape);

BoolMatrix greater_outer(const Vector& a, const Vector& b);
BoolMatrix less_outer(const Vector& a, const Vector& b);

/// Sum of the leading square's diagonal (0 for a matrix without rows).
double trace(const Matrix& x);

/// Index of the first largest element; throws for an empty vector.
std::size_t argmax(const Vector& x);
/// Indices in ascending order of their elements; ties keep index order.
Index argsort(const Vector& x);

Vector cumsum(const Vector& x);
/// 0.0 for an empty vector.
double mean(const Vector& x);

/// `b` when b > a, else `a`: the two compared as wholes.
template <class T>
T maximum(const T& a, const T& b) {
    return b > a ? b : a;
}
/// `x` bounded below by `a` and above by `b`; crossed bounds give `a`.
template <class T>
T clip(const T& x, const T& a, const T& b) {
    const T& m = x < b ? x : b;
    return m > a ? m : a;
}

/// One line of ASCII-only JSON (NaN / Infinity as bare tokens) at exactly `path`.
void save(const std::filesystem::path& path, const Json& data);
void save(const std::filesystem::path& path, const Vector& data);
/// The JSON value of the file; throws when it is missing or not JSON.
Json load(const std::filesystem::path& path);

/// The value itself.
template <class T>
const T& datetime64(const T& x) {
    return x;
}

}  // namespace tp::np
