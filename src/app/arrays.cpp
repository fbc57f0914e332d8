/*
 * Creates, combines and reduces plain vectors and nested-vector matrices of doubles, and stores
 * them as JSON text. Shapes are reduced to a flat length by one helper, the two outer comparisons
 * share one loop, and saving a vector converts it to a JSON array before taking the general save
 * path. No state is kept between calls, so the functions can be used in any order.
 */
#include "app/arrays.h"

#include <algorithm>
#include <fstream>
#include <numeric>
#include <sstream>
#include <stdexcept>

namespace tp::np {
namespace {

// The product starts at 1, so an empty shape gives 1; {2, 3} gives 6 and a zero entry gives 0.
std::size_t shape_size(const Shape& shape) {
    long product = 1;
    for (long n : shape) product *= n;
    // The sign is tested before the cast because a negative long would turn into a huge unsigned
    // size.
    return product > 0 ? static_cast<std::size_t>(product) : 0;
}

// Both comparisons are strict, so equal elements give false either way and one result is not the
// negation of the other.
BoolMatrix compare_outer(const Vector& a, const Vector& b, bool greater) {
    BoolMatrix out(a.size(), std::vector<bool>(b.size()));
    for (std::size_t i = 0; i < a.size(); ++i)
        for (std::size_t j = 0; j < b.size(); ++j) out[i][j] = greater ? a[i] > b[j] : a[i] < b[j];
    return out;
}

}  // namespace

Vector zeros(long n) { return Vector(n > 0 ? static_cast<std::size_t>(n) : 0, 0.0); }
Vector zeros(const Shape& shape) { return Vector(shape_size(shape), 0.0); }
Vector full(long n, double fill_value) {
    return Vector(n > 0 ? static_cast<std::size_t>(n) : 0, fill_value);
}
Vector full(const Shape& shape, double fill_value) { return Vector(shape_size(shape), fill_value); }

Vector arange(long n) {
    Vector out(n > 0 ? static_cast<std::size_t>(n) : 0);
    std::iota(out.begin(), out.end(), 0.0);
    return out;
}

Matrix outer(const Vector& a, const Vector& b) {
    Matrix out(a.size(), Vector(b.size()));
    for (std::size_t i = 0; i < a.size(); ++i)
        for (std::size_t j = 0; j < b.size(); ++j) out[i][j] = a[i] * b[j];
    return out;
}

double dot(const Vector& a, const Vector& b) {
    double sum = 0.0;
    // Elements past the shorter vector are ignored: {1, 2, 3} with {4, 5} gives 4 + 10 = 14.
    for (std::size_t k = 0, n = std::min(a.size(), b.size()); k < n; ++k) sum += a[k] * b[k];
    return sum;
}

Matrix dot(const Matrix& a, const Matrix& b) {
    if (a.empty()) throw std::invalid_argument("dot: empty first argument");
    if (b.empty()) throw std::invalid_argument("dot: empty second argument");
    // The first row of b fixes the column count of the result; later rows are checked as they are
    // read.
    const std::size_t inner = b.size(), cols = b[0].size();
    Matrix out(a.size(), Vector(cols, 0.0));
    for (std::size_t i = 0; i < a.size(); ++i) {
        // A longer row of a passes, and its entries past the inner length are ignored.
        if (a[i].size() < inner) throw std::invalid_argument("dot: row shorter than the inner length");
        for (std::size_t j = 0; j < cols; ++j) {
            double sum = 0.0;
            for (std::size_t k = 0; k < inner; ++k) {
                // With rows of 3 and 2 entries in b, this throws at j = 2, k = 1.
                if (b[k].size() <= j) throw std::invalid_argument("dot: ragged second argument");
                sum += a[i][k] * b[k][j];
            }
            out[i][j] = sum;
        }
    }
    return out;
}

std::vector<std::vector<std::pair<long, long>>> indices(const Shape& shape) {
    // Entries after the second are accepted but unused.
    if (shape.size() < 2) throw std::invalid_argument("indices: a shape of at least two entries");
    std::vector<std::vector<std::pair<long, long>>> out;
    for (long i = 0; i < shape[0]; ++i) {
        std::vector<std::pair<long, long>> row;
        for (long j = 0; j < shape[1]; ++j) row.emplace_back(i, j);
        out.push_back(std::move(row));
    }
    return out;
}

BoolMatrix greater_outer(const Vector& a, const Vector& b) { return compare_outer(a, b, true); }
BoolMatrix less_outer(const Vector& a, const Vector& b) { return compare_outer(a, b, false); }

double trace(const Matrix& x) {
    if (x.empty()) return 0.0;
    double sum = 0.0;
    // A matrix of 3 rows and 2 columns sums only [0][0] and [1][1].
    for (std::size_t i = 0, n = std::min(x.size(), x[0].size()); i < n; ++i) {
        if (x[i].size() <= i) throw std::invalid_argument("trace: row shorter than its diagonal index");
        sum += x[i][i];
    }
    return sum;
}

std::size_t argmax(const Vector& x) {
    if (x.empty()) throw std::invalid_argument("argmax: empty vector");
    // Starting at index 0 and replacing only on a strictly larger value keeps the first of equals:
    // {3, 7, 7} gives 1.
    std::size_t best = 0;
    for (std::size_t k = 1; k < x.size(); ++k)
        if (x[k] > x[best]) best = k;
    return best;
}

Index argsort(const Vector& x) {
    Index idx(x.size());
    std::iota(idx.begin(), idx.end(), std::size_t{0});
    // Sorts positions, not values, so x stays unchanged; {2, 1, 2} gives {1, 0, 2}.
    std::stable_sort(idx.begin(), idx.end(), [&](std::size_t i, std::size_t j) { return x[i] < x[j]; });
    return idx;
}

Vector cumsum(const Vector& x) {
    Vector out(x.size());
    // {1, 2, 3} becomes {1, 3, 6}; out must already have its full size.
    std::partial_sum(x.begin(), x.end(), out.begin());
    return out;
}

double mean(const Vector& x) {
    if (x.empty()) return 0.0;
    return std::accumulate(x.begin(), x.end(), 0.0) / static_cast<double>(x.size());
}

void save(const std::filesystem::path& path, const Json& data) {
    JsonWriteOptions opts;
    opts.ensure_ascii = true;
    // The text is built before the file is opened, since opening truncates it; an exception here
    // leaves the old content alone.
    std::string text = json_dump(data, opts);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path.string());
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void save(const std::filesystem::path& path, const Vector& data) {
    Json arr = Json::array();
    for (double v : data) arr.push_back(v);
    save(path, arr);
}

Json load(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream ss;
    // An empty file leaves ss empty, so the parser receives an empty string.
    ss << in.rdbuf();
    return json_parse(ss.str());
}

}  // namespace tp::np
