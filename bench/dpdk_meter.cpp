// DPDK's meters from Debian's libdpdk-dev. The profile set-up reads the TSC
// frequency that only rte_eal_init measures (without it the frequency is 0
// and the check divides by a period of 0), so the environment is brought up
// once, as small as it goes: no hugepages, no PCI scan, no telemetry, no
// shared configuration, one lcore. rte_eal_init pins the calling thread to
// that lcore; the previous affinity is put back so that threaded benchmarks
// still spread over the machine.
#include "anchors.h"

#include <sched.h>

#include <vector>

#ifdef VELMAR_BENCH_DPDK
#include <rte_cycles.h>
#include <rte_eal.h>
#include <rte_log.h>
#include <rte_meter.h>
#endif

namespace bench {

#ifdef VELMAR_BENCH_DPDK

namespace {
constexpr uint64_t kRateBytes = 5'000'000'000; // bytes/s: 40 Gbit/s
constexpr uint64_t kBurst = 1'000'000;	       // bytes
constexpr uint64_t kCyclesPerPacket = 40;      // the meter clock's step
bool inited;
std::string init_error;
} // namespace

struct Meter {
	rte_meter_srtcm_profile sp;
	rte_meter_srtcm sm;
	rte_meter_trtcm_profile tp;
	rte_meter_trtcm tm;
	uint64_t time; // TSC cycles
};

bool dpdk_built()
{
	return true;
}

std::string dpdk_init()
{
	if (inited)
		return init_error;
	inited = true;
	cpu_set_t before;
	CPU_ZERO(&before);
	sched_getaffinity(0, sizeof(before), &before);
	const char *args[] = {
		"bench", "--no-huge", "--no-pci", "--no-telemetry",	      "--no-shconf", "-m",
		"16",	 "-l",	      "0",	  "--log-level=lib.eal:error"
	};
	std::vector<char *> argv;
	for (const char *a : args)
		argv.push_back(const_cast<char *>(a));
	int r = rte_eal_init(static_cast<int>(argv.size()), argv.data());
	sched_setaffinity(0, sizeof(before), &before);
	if (r < 0)
		init_error = "rte_eal_init failed";
	else if (rte_get_tsc_hz() == 0)
		init_error = "DPDK reports a TSC frequency of 0";
	return init_error;
}

uint64_t dpdk_tsc_hz()
{
	return rte_get_tsc_hz();
}

Meter *srtcm_new()
{
	Meter *m = new Meter{};
	rte_meter_srtcm_params p = { kRateBytes, kBurst, kBurst };
	if (rte_meter_srtcm_profile_config(&m->sp, &p) || rte_meter_srtcm_config(&m->sm, &m->sp)) {
		delete m;
		return nullptr;
	}
	m->time = m->sm.time;
	return m;
}

Meter *trtcm_new()
{
	Meter *m = new Meter{};
	rte_meter_trtcm_params p = { kRateBytes, kRateBytes, kBurst, kBurst };
	if (rte_meter_trtcm_profile_config(&m->tp, &p) || rte_meter_trtcm_config(&m->tm, &m->tp)) {
		delete m;
		return nullptr;
	}
	m->time = m->tm.time_tc;
	return m;
}

void meter_free(Meter *m)
{
	delete m;
}

uint32_t srtcm_checks(Meter *m, uint32_t n, uint32_t len)
{
	uint32_t green = 0;
	uint64_t t = m->time;
	for (uint32_t i = 0; i < n; i++) {
		t += kCyclesPerPacket;
		green += rte_meter_srtcm_color_blind_check(&m->sm, &m->sp, t, len) ==
			 RTE_COLOR_GREEN;
	}
	m->time = t;
	return green;
}

uint32_t srtcm_checks_reloaded(Meter *m, uint32_t n, uint32_t len)
{
	uint32_t green = 0;
	for (uint32_t i = 0; i < n; i++) {
		// Nothing of the meter stays in a register from one packet to
		// the next: its state, profile and clock are read from memory
		// and its state written back, as when each packet finds its
		// flow's meter in a table.
		asm volatile("" ::: "memory");
		m->time += kCyclesPerPacket;
		green += rte_meter_srtcm_color_blind_check(&m->sm, &m->sp, m->time, len) ==
			 RTE_COLOR_GREEN;
	}
	return green;
}

uint32_t trtcm_checks(Meter *m, uint32_t n, uint32_t len)
{
	uint32_t green = 0;
	uint64_t t = m->time;
	for (uint32_t i = 0; i < n; i++) {
		t += kCyclesPerPacket;
		green += rte_meter_trtcm_color_blind_check(&m->tm, &m->tp, t, len) ==
			 RTE_COLOR_GREEN;
	}
	m->time = t;
	return green;
}

#else // built without DPDK

struct Meter {};
bool dpdk_built()
{
	return false;
}
std::string dpdk_init()
{
	return "built without DPDK (scripts/deps.sh bench installs libdpdk-dev)";
}
uint64_t dpdk_tsc_hz()
{
	return 0;
}
Meter *srtcm_new()
{
	return nullptr;
}
Meter *trtcm_new()
{
	return nullptr;
}
void meter_free(Meter *) {}
uint32_t srtcm_checks(Meter *, uint32_t, uint32_t)
{
	return 0;
}
uint32_t trtcm_checks(Meter *, uint32_t, uint32_t)
{
	return 0;
}
uint32_t srtcm_checks_reloaded(Meter *, uint32_t, uint32_t)
{
	return 0;
}

#endif

} // namespace bench
