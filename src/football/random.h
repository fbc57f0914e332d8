#pragma once
// The one process-wide pseudo-random generator of the football model. Safe for concurrent
// use; seeded from the system at start, and reseedable by tests.

#include <cstdint>
#include <span>

namespace tp {

/// One uniform draw on [lo, hi] (lo + (hi - lo) * u with u in [0, 1)).
double random_uniform(double lo, double hi);

/// Fills `out` with uniform draws on [lo, hi], taking the generator's lock once; the draws
/// are those that as many successive random_uniform calls would give.
void random_uniform_fill(std::span<double> out, double lo, double hi);

/// Restarts the generator from a fixed seed (tests only: the program never seeds it).
void seed_random(std::uint64_t seed);

}  // namespace tp
