/*
 * Hands out ticket numbers from one atomic counter; relaxed order suffices because no other data
 * is published through it.
 */
#include "shared/ipc/cmd_ticket_id.h"

#include <atomic>

namespace {
std::atomic<uint32_t> g_ticket_id{0};
static_assert(std::atomic<uint32_t>::is_always_lock_free);
}  // namespace

uint32_t cmd_ticket_id_next() { return g_ticket_id.fetch_add(1, std::memory_order_relaxed); }

void cmd_ticket_id_reset(uint32_t value) { g_ticket_id.store(value, std::memory_order_relaxed); }
