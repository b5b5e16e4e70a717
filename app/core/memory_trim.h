#pragma once

namespace qb {

// Hands memory that was freed back to the system where the C library keeps it for later: a video
// decoder frees tens of megabytes of buffers from threads of its own, and without this they stay
// counted against the process until those threads' heaps happen to be reused. Cheap enough to call
// once a player is gone; does nothing where the C library returns memory by itself.
void returnFreedMemory();

} // namespace qb
