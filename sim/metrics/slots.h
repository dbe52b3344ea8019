// The simulator's per-queue slots: one for each of the module's queues
// (0..39 ordinary, 40 the QDMA queue) and one more for every Wi-Fi send to
// an index of 41 and up, which no queue serves.
#pragma once
#include "platform/hooks.h"

namespace sim {

constexpr unsigned kModuleQueues = RATELIMIT_TABLE_SIZE;
constexpr unsigned kOtherSlot = RATELIMIT_TABLE_SIZE; // Wi-Fi indices 41 and up
constexpr unsigned kQueueSlots = RATELIMIT_TABLE_SIZE + 1;

} // namespace sim
