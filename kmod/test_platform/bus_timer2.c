// SPDX-License-Identifier: GPL-2.0
/*
 * Bus timer 2 as a software device, with the register semantics of the
 * chip (and of the userspace host's model); the map is platform/soc_regs.h:
 *
 *   control   bit 2  T2_RUN: counts while set; 0 -> 1 starts a fresh
 *                    period from the load register, 1 -> 0 stops.
 *             bit 18 T2_INT: reads 1 while an interrupt is pending;
 *                    writing 1 acknowledges it (W1C), 0 does nothing.
 *             other  stored as written, read back as stored.
 *   T2 load   the period in ticks (two bus-clock cycles each), read/
 *             write; a new value is taken at the next fresh start or
 *             at the reload at the end of the running period.
 *
 * Each expiry sets T2_INT (an expiry that finds it still set counts as not
 * acknowledged) and raises line 7 in hard-interrupt context.
 *
 * Two ways to let periods pass:
 *   deterministic (the default): nothing expires on its own; the tick runs
 *     N periods at once, each expiry in a hard interrupt of its own (a
 *     zero-delay hrtimer), and lets the module's tasklet run out before the
 *     next one, as the chip would between two interrupts 1 ms apart.
 *   real time: an hrtimer keeps the period of load x 2 cycles of the chip's
 *     true bus clock (at least 50 us, to keep an emulated guest usable).
 *     The chip's counter does not wait for the processor: when the hrtimer
 *     runs late (an emulated guest's vCPU descheduled, or a kernel whose
 *     hrtimers have only the tick's resolution), every period the clock
 *     passed expires, each raising line 7, at most CATCHUP_MAX at once; the
 *     periods beyond are counted as not raised. The periods are counted
 *     here, against the time each one is due: hrtimer_forward() would
 *     count in steps of the timer's resolution (a whole tick without high
 *     resolution), not in periods.
 *
 * Not modelled: timers 0 and 1 (their registers are bus errors), a readable
 * count, one-shot mode. A load of 0 runs but never expires.
 */
#include <linux/completion.h>
#include <linux/delay.h>
#include <linux/hrtimer.h>
#include <linux/interrupt.h>
#include <linux/ktime.h>
#include <linux/math64.h>
#include <linux/mutex.h>
#include <linux/spinlock.h>

#include "test_platform.h"

#define REALTIME_MIN_NS 50000u
#define CATCHUP_MAX	1000 /* periods raised by one late expiry */

/* Guards the device state; taken with interrupts off from any context. */
static DEFINE_RAW_SPINLOCK(t2_lock);
static u32 ctrl;	     /* control bits as written, T2_INT excluded */
static u32 load;	     /* ticks: load register */
static bool pending;	     /* T2_INT status */
static u32 active_load;	     /* ticks: load of the periods being counted */
static u64 clk_num, clk_den; /* Hz = num / den: true clock at the start */
static u64 interrupts;	     /* interrupts raised */
static u64 unacked;	     /* expiries that found T2_INT still set */
static u64 missed;	     /* real time: periods past CATCHUP_MAX */
static bool realtime;	     /* periods kept by the real-time hrtimer */
static ktime_t period_due;   /* real time: when the running period ends */
static u64 virtual_ns;	     /* ns: time the deterministic ticks ran */

static struct hrtimer period_timer; /* real time: one expiry per period */
static struct hrtimer fire_timer;   /* deterministic: one hard interrupt */
static DECLARE_COMPLETION(fired);
static u32 fire_burst;		 /* 0: one expiry; n: raise line 7 n times */
static DEFINE_MUTEX(tick_mutex); /* one deterministic run at a time */

/* ns of one period of `ticks` at the clock sampled at the start. */
static u64 period_ns_locked(u32 ticks)
{
	return mul_u64_u64_div_u64((u64)ticks * SOC_TIMER2_CYCLES_PER_TICK,
				   clk_den * NSEC_PER_SEC, clk_num);
}

static void realtime_arm_locked(void)
{
	u64 ns = period_ns_locked(active_load);

	if (!realtime || !active_load)
		return;
	period_due = ktime_add_ns(ktime_get(), max_t(u64, ns, REALTIME_MIN_NS));
	hrtimer_start(&period_timer, period_due, HRTIMER_MODE_ABS_HARD);
}

static void start_locked(void)
{
	struct velmar_chip c;

	velmar_chip_get(&c);
	velmar_true_bus_clock(&c, &clk_num, &clk_den);
	active_load = load;
	realtime_arm_locked();
}

/* One expiry; true when line 7 is to be raised. Caller holds t2_lock. */
static bool expire_locked(void)
{
	if (!(ctrl & SOC_TIMER_CTRL_T2_RUN) || !active_load)
		return false;
	if (pending)
		unacked++;
	pending = true;
	interrupts++;
	active_load = load; /* the counter reloads the load register */
	return true;
}

u32 velmar_t2_read(u32 offset)
{
	unsigned long flags;
	u32 v = 0xFFFFFFFFu;

	raw_spin_lock_irqsave(&t2_lock, flags);
	if (offset == SOC_TIMER_CTRL)
		v = ctrl | (pending ? SOC_TIMER_CTRL_T2_INT : 0);
	else if (offset == SOC_TIMER2_LOAD)
		v = load;
	raw_spin_unlock_irqrestore(&t2_lock, flags);
	if (offset != SOC_TIMER_CTRL && offset != SOC_TIMER2_LOAD)
		velmar_bus_error("read of an unmodelled timer register",
				 SOC_TIMER_BASE + offset);
	return v;
}

void velmar_t2_write(u32 offset, u32 value)
{
	unsigned long flags;
	bool was_running;

	if (offset != SOC_TIMER_CTRL && offset != SOC_TIMER2_LOAD) {
		velmar_bus_error("write to an unmodelled timer register",
				 SOC_TIMER_BASE + offset);
		return;
	}
	raw_spin_lock_irqsave(&t2_lock, flags);
	if (offset == SOC_TIMER2_LOAD) {
		load = value;
	} else {
		was_running = ctrl & SOC_TIMER_CTRL_T2_RUN;
		if (value & SOC_TIMER_CTRL_T2_INT)
			pending = false;
		ctrl = value & ~SOC_TIMER_CTRL_T2_INT;
		if ((ctrl & SOC_TIMER_CTRL_T2_RUN) && !was_running)
			start_locked();
		else if (!(ctrl & SOC_TIMER_CTRL_T2_RUN) && was_running)
			hrtimer_try_to_cancel(&period_timer);
	}
	raw_spin_unlock_irqrestore(&t2_lock, flags);
}

/*
 * The periods that ended by now, at most CATCHUP_MAX; period_due moves to
 * the end of the first one still running. -1 when the timer is to stop.
 */
static int realtime_due_locked(ktime_t now)
{
	u64 ns = max_t(u64, period_ns_locked(active_load), REALTIME_MIN_NS);
	u64 late;
	int n = 0;

	if (!realtime || !(ctrl & SOC_TIMER_CTRL_T2_RUN) || !active_load)
		return -1;
	while (ktime_compare(period_due, now) <= 0 && n < CATCHUP_MAX) {
		period_due = ktime_add_ns(period_due, ns);
		n++;
	}
	if (ktime_compare(period_due, now) <= 0) {
		late = div64_u64(ktime_to_ns(ktime_sub(now, period_due)), ns) +
		       1;
		missed += late;
		period_due = ktime_add_ns(period_due, late * ns);
	}
	return n;
}

/*
 * The real-time periods' lateness as the module meets it: from the end of
 * a period to the run of the tasklets scheduled on the processor that
 * raised it, the module's dequeue tasklet among them. A period that ends
 * while its processor's vCPU is descheduled, or whose tasklets wait behind
 * other softirq work, reaches the module's buckets late; a bucket absorbs
 * as much lateness as its depth lasts at the rate, and the tokens of the
 * rest are lost to any shaper that, like the chip's, refills from a timer.
 * A tasklet scheduled right after line 7 runs after the one the module's
 * handler scheduled and measures from the end of the first period raised
 * since it last ran. Guarded by t2_lock.
 */
static struct tasklet_struct watch_tasklet;
static ktime_t watch_due; /* end of the first period not yet measured; 0: none */
static u32 watch_absorb_us;
static u32 watch_max_us;
static u32 watch_beyond_us;
static u32 watch_late_n; /* latenesses beyond watch_absorb_us */

/* Context: tasklet, on the processor whose period expiry scheduled it. */
static void watch_measure(struct tasklet_struct *t)
{
	unsigned long flags;
	s64 late;
	u32 us;

	raw_spin_lock_irqsave(&t2_lock, flags);
	if (watch_due) {
		late = ktime_to_us(ktime_sub(ktime_get(), watch_due));
		us = (u32)clamp_t(s64, late, 0, U32_MAX / 2);
		watch_max_us = max(watch_max_us, us);
		if (us > watch_absorb_us) {
			watch_beyond_us = min_t(
				u32, watch_beyond_us + (us - watch_absorb_us),
				U32_MAX / 2);
			watch_late_n =
				min_t(u32, watch_late_n + 1, U32_MAX / 2);
		}
		watch_due = 0;
	}
	raw_spin_unlock_irqrestore(&t2_lock, flags);
}

/* Context: any. The lateness figures start again, ABSORB_US the threshold. */
void velmar_t2_watch(u32 absorb_us)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&t2_lock, flags);
	watch_absorb_us = absorb_us;
	watch_max_us = watch_beyond_us = watch_late_n = 0;
	raw_spin_unlock_irqrestore(&t2_lock, flags);
}

/*
 * Context: any. Since velmar_t2_watch(): the longest lateness, the sum of
 * each one's part beyond ABSORB_US and how many went beyond it.
 */
void velmar_t2_lateness(u32 *max_us, u32 *beyond_us, u32 *late_n)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&t2_lock, flags);
	*max_us = watch_max_us;
	*beyond_us = watch_beyond_us;
	*late_n = watch_late_n;
	raw_spin_unlock_irqrestore(&t2_lock, flags);
}

/*
 * Context: hard interrupt (the real-time period). One expiry, and line 7,
 * for each period that ended by now.
 */
static enum hrtimer_restart period_expired(struct hrtimer *t)
{
	bool raise, again, raised;
	ktime_t first;
	int n;

	raw_spin_lock(&t2_lock);
	first = period_due;
	n = realtime_due_locked(ktime_get());
	if (n > 0 && !watch_due)
		watch_due = first ? first : 1;
	raw_spin_unlock(&t2_lock);
	if (n < 0)
		return HRTIMER_NORESTART;
	raised = n > 0;
	for (raise = true; raise && n--;) {
		raw_spin_lock(&t2_lock);
		raise = realtime && expire_locked();
		raw_spin_unlock(&t2_lock);
		if (raise)
			velmar_irq_line_raise();
	}
	if (raised)
		tasklet_hi_schedule(&watch_tasklet);
	if (!raise)
		return HRTIMER_NORESTART;
	/*
	 * A start on another CPU meanwhile (under t2_lock) has queued the
	 * timer anew: its expiry is not to be touched then.
	 */
	raw_spin_lock(&t2_lock);
	again = !hrtimer_is_queued(t);
	if (again)
		hrtimer_set_expires(t, period_due);
	raw_spin_unlock(&t2_lock);
	return again ? HRTIMER_RESTART : HRTIMER_NORESTART;
}

/* Context: hard interrupt (the deterministic tick's zero-delay timer). */
static enum hrtimer_restart fire_expired(struct hrtimer *t)
{
	u32 burst = READ_ONCE(fire_burst);
	bool raise;

	if (burst) {
		while (burst--)
			velmar_irq_line_raise();
	} else {
		raw_spin_lock(&t2_lock);
		raise = expire_locked();
		raw_spin_unlock(&t2_lock);
		if (raise)
			velmar_irq_line_raise();
	}
	complete(&fired);
	return HRTIMER_NORESTART;
}

/* One hard interrupt on this processor, then the module's tasklet. */
static void fire_once(u32 burst)
{
	WRITE_ONCE(fire_burst, burst);
	reinit_completion(&fired);
	hrtimer_start(&fire_timer, 0, HRTIMER_MODE_REL_PINNED_HARD);
	wait_for_completion(&fired);
	velmar_settle_module();
}

/* ns of one period of the stopped timer: its load at the chip's clock. */
static u64 stopped_period_ns_locked(void)
{
	struct velmar_chip c;
	u64 num, den;

	velmar_chip_get(&c);
	velmar_true_bus_clock(&c, &num, &den);
	return mul_u64_u64_div_u64((u64)load * SOC_TIMER2_CYCLES_PER_TICK,
				   den * NSEC_PER_SEC, num);
}

/*
 * Context: process. Lets n periods pass. A running timer expires n times
 * (fewer when it is stopped meanwhile or has a load of 0); a stopped one
 * only lets the time of n periods of its load register go by, and one
 * without a load (-EAGAIN) has no period at all.
 */
int velmar_t2_tick(u32 n)
{
	unsigned long flags;
	int err = 0;
	u32 done;

	mutex_lock(&tick_mutex);
	raw_spin_lock_irqsave(&t2_lock, flags);
	if (!(ctrl & SOC_TIMER_CTRL_T2_RUN)) {
		if (load)
			virtual_ns += stopped_period_ns_locked() * n;
		else
			err = -EAGAIN;
		n = 0;
	}
	raw_spin_unlock_irqrestore(&t2_lock, flags);
	for (done = 0; done < n; done++) {
		bool runs;

		raw_spin_lock_irqsave(&t2_lock, flags);
		runs = !realtime && (ctrl & SOC_TIMER_CTRL_T2_RUN) &&
		       active_load;
		if (runs)
			virtual_ns += period_ns_locked(active_load);
		raw_spin_unlock_irqrestore(&t2_lock, flags);
		if (!runs)
			break;
		fire_once(0);
		cond_resched();
	}
	mutex_unlock(&tick_mutex);
	return err;
}

/* Context: process. Line 7 n times back to back, then the tasklet once. */
void velmar_t2_irq_burst(u32 n)
{
	if (!n)
		return;
	mutex_lock(&tick_mutex);
	fire_once(n);
	mutex_unlock(&tick_mutex);
}

int velmar_t2_set_realtime(bool on)
{
	unsigned long flags;

	mutex_lock(&tick_mutex);
	raw_spin_lock_irqsave(&t2_lock, flags);
	realtime = on;
	if (on && (ctrl & SOC_TIMER_CTRL_T2_RUN))
		realtime_arm_locked();
	raw_spin_unlock_irqrestore(&t2_lock, flags);
	if (!on)
		hrtimer_cancel(&period_timer);
	mutex_unlock(&tick_mutex);
	return 0;
}

bool velmar_t2_running(void)
{
	return READ_ONCE(ctrl) & SOC_TIMER_CTRL_T2_RUN;
}

bool velmar_t2_realtime(void)
{
	return READ_ONCE(realtime);
}

u64 velmar_t2_interrupts(void)
{
	return READ_ONCE(interrupts);
}

u64 velmar_t2_unacknowledged(void)
{
	return READ_ONCE(unacked);
}

u64 velmar_t2_missed(void)
{
	return READ_ONCE(missed);
}

u64 velmar_virtual_ns(void)
{
	return READ_ONCE(virtual_ns);
}

/* Context: process. Power-on state: stopped, registers 0, counts 0. */
void velmar_t2_reset(void)
{
	unsigned long flags;

	velmar_t2_set_realtime(false);
	mutex_lock(&tick_mutex);
	raw_spin_lock_irqsave(&t2_lock, flags);
	ctrl = load = active_load = 0;
	pending = false;
	interrupts = unacked = missed = virtual_ns = 0;
	raw_spin_unlock_irqrestore(&t2_lock, flags);
	hrtimer_cancel(&period_timer);
	mutex_unlock(&tick_mutex);
}

int velmar_t2_init(void)
{
	tasklet_setup(&watch_tasklet, watch_measure);
	hrtimer_init(&period_timer, CLOCK_MONOTONIC, HRTIMER_MODE_ABS_HARD);
	period_timer.function = period_expired;
	hrtimer_init(&fire_timer, CLOCK_MONOTONIC,
		     HRTIMER_MODE_REL_PINNED_HARD);
	fire_timer.function = fire_expired;
	return 0;
}

void velmar_t2_exit(void)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&t2_lock, flags);
	realtime = false;
	ctrl &= ~SOC_TIMER_CTRL_T2_RUN;
	raw_spin_unlock_irqrestore(&t2_lock, flags);
	hrtimer_cancel(&period_timer);
	hrtimer_cancel(&fire_timer);
	tasklet_kill(&watch_tasklet);
}
