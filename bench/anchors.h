// The field's anchors, measured in the same binary and run as the module:
// DPDK's srTCM and trTCM meters (color-blind checks), and a minimal
// single token bucket (load, compare, subtract) under the host's spinlock,
// which is the floor for any charged path.
#pragma once
#include <cstdint>
#include <string>

namespace bench {

// ---- DPDK meters ----

// Whether the binary was built with DPDK's meter library.
bool dpdk_built();
// Initialises DPDK's environment once (no hugepages, devices, telemetry or
// shared config; the caller's CPU affinity is kept). Returns "" or the reason
// it could not.
std::string dpdk_init();
uint64_t dpdk_tsc_hz();

// One flow's meter with a rate far above what the loop offers, so that every
// packet is green: the check runs its full refill-and-charge arithmetic.
struct Meter;
Meter *srtcm_new();
Meter *trtcm_new();
void meter_free(Meter *m);
// `n` color-blind checks of `len`-byte packets, the meter's clock advancing
// a fixed number of cycles per packet; returns how many were green.
uint32_t srtcm_checks(Meter *m, uint32_t n, uint32_t len);
uint32_t trtcm_checks(Meter *m, uint32_t n, uint32_t len);
// The same srTCM checks with the meter's state, profile and clock read from
// memory for every packet, as a router's meter of one flow among many is:
// the loop above keeps them in registers from one packet to the next.
uint32_t srtcm_checks_reloaded(Meter *m, uint32_t n, uint32_t len);

// ---- the floor: one bucket in bits, under a spinlock ----

struct FloorBucket {
	uint32_t tokens; // bits
};
// Called through a pointer, as a driver calls a hook. Each returns 0 when the
// packet was charged, 1 when the bucket was short.
extern int (*floor_host_lock)(FloorBucket *b, uint32_t len);  // the module's lock
extern int (*floor_plain_lock)(FloorBucket *b, uint32_t len); // a bare test-and-set lock

} // namespace bench
