/* The module's static state and the load values of its settings. */
#include "core/state.h"

extern "C" {

constinit struct PktRatelimitQueue pktRatelimitGlobal[RATELIMIT_TABLE_SIZE] = {};

constinit s32 q_max_len = 256;
constinit s32 q_soft_qdma_max_len = 5000;
constinit s32 q_update_token_interval = 1000;
constinit s32 rate_delta = 0;
constinit s32 qos_car_enable = 0;
constinit s32 q_info_debug_level = 0;

extern s32 qos_car_enable_in_module __attribute__((alias("qos_car_enable")));
extern s32 q_info_debug_level_in_module
	__attribute__((alias("q_info_debug_level")));

constinit struct pkt_queue_lock pktRatelimitLock[RATELIMIT_TABLE_SIZE] = {};

constinit u32 shaping_flags[RATELIMIT_TABLE_SIZE] = {};

constinit u32 queue_generations[RATELIMIT_TABLE_SIZE] = {};
}
