#pragma once

namespace qb {

// Hands memory that was freed back to the system where the C library keeps it for later: a video
// decoder frees tens of megabytes of buffers from threads of its own, and without this they stay
// counted against the process until those threads' heaps happen to be reused. Cheap enough to call
// once a player is gone; does nothing where the C library returns memory by itself.
void returnFreedMemory();

// Keeps the C library's heap in a few shared arenas instead of one per busy thread (it allows eight
// per core). A video player's threads come and go with each video, and each arena they used kept
// megabytes of free space of its own: over an hour of videos the process grew by tens of
// megabytes that were free but never given back. Called first thing in main(), before any thread
// has allocated; does nothing elsewhere.
void limitHeapArenas();

} // namespace qb
