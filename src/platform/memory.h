#pragma once
// Giving memory back to the system.

namespace tp {

/// Returns the allocator's free memory to the system after a large short-lived peak (a
/// file parsed at start), so the resident size reflects what the program keeps.
void release_free_memory();

}  // namespace tp
