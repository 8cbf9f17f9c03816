#pragma once
// The process-wide ticket counter: every frame a process originates, on any channel, takes its
// ticket from here. Replies reuse the ticket of their request. Wraps modulo 2^32.

#include <cstdint>

// Returns the counter's value before the atomic increment (0 for the first ticket of a process,
// unless it was reset). Any thread; lock-free.
uint32_t cmd_ticket_id_next();

// Atomically replaces the counter (the feeder starts its own at 100000).
void cmd_ticket_id_reset(uint32_t value);
