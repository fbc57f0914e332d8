/*
 * Draws uniform doubles from one generator; every public function locks the same mutex, so
 * concurrent callers share a single sequence.
 */
#include "football/random.h"

#include <mutex>
#include <random>

namespace tp {
namespace {

struct SharedGenerator {
    std::mutex mu;
    std::mt19937_64 gen{std::random_device{}()};
};

SharedGenerator& shared_generator() {
    // Built on first use; C++ makes this initialization thread-safe.
    static SharedGenerator g;
    return g;
}

// 53 random bits as a double in [0, 1), as Python's random() builds it.
double unit(std::mt19937_64& gen) {
    // Dropping 11 of 64 bits leaves at most 2^53 - 1, so the result stays below 1.
    return static_cast<double>(gen() >> 11) * 0x1.0p-53;
}

}  // namespace

double random_uniform(double lo, double hi) {
    auto& g = shared_generator();
    std::lock_guard lock(g.mu);
    return lo + (hi - lo) * unit(g.gen);
}

void random_uniform_fill(std::span<double> out, double lo, double hi) {
    auto& g = shared_generator();
    std::lock_guard lock(g.mu);
    for (double& v : out) v = lo + (hi - lo) * unit(g.gen);
}

void seed_random(std::uint64_t seed) {
    auto& g = shared_generator();
    std::lock_guard lock(g.mu);
    g.gen.seed(seed);
}

}  // namespace tp
