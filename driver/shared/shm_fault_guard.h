#pragma once
// Mappings of an object that another process can shrink. Touching a page past the object's end
// raises SIGBUS; for a registered mapping the handler maps zero pages over the whole mapping
// instead, marks it faulted and lets the access go on (it reads zeros, its writes go nowhere), so
// that neither the audio server nor a host dies of a stranger's `truncate`. The owner puts the
// object back later, off the audio thread (`shm_guard_faulted`, then a fresh mmap over the same
// address). Bus errors outside every registered mapping go to the handler that was there before.

#include <cstddef>

// Registers [base, base + size); returns a slot (>= 0), or -1 when every slot is taken (the
// mapping is then unguarded). Installs the handler on first use. Any thread, not real-time.
int shm_guard_add(void* base, size_t size);
// Forgets the slot; call before unmapping.
void shm_guard_remove(int slot);
// Whether a bus error hit the slot's mapping since the last call (clears the mark).
bool shm_guard_take_fault(int slot);
// Maps `fd` (or zero pages when fd < 0) over [base, base + size) in place, while other threads
// may be reading and writing there. Returns false when mmap failed. Safe in a signal handler.
bool shm_guard_remap(void* base, size_t size, int fd);
