/*
 * The rate limiter's lock protocol, for the spin model checker.
 *
 * Two CPUs, each with a process context (a driver, the operator, the module
 * loader), a softirq (the dequeue tasklet) and the timer's hard interrupt,
 * which preempts whatever runs on its CPU unless that CPU has disabled
 * interrupts. Queues, packets and tokens are small integers.
 *
 * Process        models (module/ unless said)
 * -------------  ---------------------------------------------------------
 * Cpu0, Cpu1     the callers in process context: the Wi-Fi and soft QDMA
 *                drivers calling the hooks inside rcu_read_lock_bh
 *                (host/drivers), the operator writing
 *                velmar/softqdma_ratelimit and velmar/soft_ratelimit_qos_car,
 *                insmod and rmmod. Their steps are the inlines below:
 *   wifi_send    pktRatelimit_hook: car_police, pkt_shape
 *                (pktRatelimitCheckEnqueue, pkt_charge, pktRatelimitEnqueue)
 *   qdma_send    pktSoftQdmaRatelimit_hook
 *   set_queue    pkt_ratelimit_set_queue, set_queue_check, apply_rate_locked
 *                (start_bus_timer2, any_queue_limited, stop_bus_timer2,
 *                pktRateLimitQueueClearLocked, pktRateLimitGlobalInitQueueLocked,
 *                shaping_clear)
 *   qdma_rate    soft_qdma_ratelimit_write_proc, ratelimit_apply_rate
 *   alloc_queue  allocatequeue, find_free_run
 *   recycle      recyclequeue (a run, the configuration lock per queue),
 *                queue_wipe
 *   car_write    soft_qos_car_debug_write_proc (qos_car_enable)
 *   insmod       soft_ratelimit_init: tasklet_init, memset,
 *                pktRateLimitGlobalInitAll, request_threaded_irq,
 *                ctl_files_create, hooks_publish
 *   rmmod        soft_ratelimit_exit: free_irq, tasklet_kill,
 *                remove_proc_entry, hooks_withdraw, synchronize_net,
 *                stop_bus_timer2, pktRateLimitQueueClear; then the unmap
 * Timer          bus timer 2 raising line 7, and soft_ratelimit_isr:
 *                ack_bus_timer2, updateQueueTokensIsr, tasklet_hi_schedule
 * Softirq(c)     the kernel's tasklet_hi_action on CPU c (the run bit), and
 *                pkt_dequeue_task: dequeue_queue, batch_unlink_locked,
 *                batch_hand_on, batch_overtaken, pkt_hand_on
 * Final          the checks once every caller has finished
 *
 * Abstractions. Queue QDMA stands for queue 40 (its exit is the QDMA
 * dequeue hook, its rate comes from the QDMA rate file); the other queues
 * are ordinary ones. A rate r kbps becomes the integer r, bucket depth
 * r + 1 and refill r per interval; a packet's cost is an integer, CAR adds
 * one for its framing. Timer control keeps only timer 2's run bit; the
 * acknowledge bit is write-one-to-clear and leaves no trace. Function
 * pointers are bits (set or null). q_in, q_out and q_drop are modelled as
 * at a debug level other than 0, where they advance; printk and the
 * statistics files are left out: they take no lock and change nothing
 * that is checked. Memory is sequentially consistent: the orderings the
 * code relies on instead are listed in verify/README.md.
 *
 * Steps. A lock section is one atomic step when it touches, besides the
 * data its lock guards, at most one word read or written outside that
 * lock (acquire moves right, release moves left, guarded accesses move
 * both ways: Lipton's reduction). Sections with more are split where the
 * code has the accesses. Every lock-free word the code reads or writes is
 * its own step.
 *
 * Properties (each one an assert, or spin's invalid end state):
 *  - a packet ends once: sent by its exit, freed, or handed back to its
 *    caller; at the end none is lost, none is held after stop, and no code
 *    runs in the module once it is unmapped, nor does the timer;
 *  - the packets of a queue leave it in the order they were appended;
 *  - a reconfiguration (configuration or recycling) that races the
 *    dequeue task lets at most one packet queued before it out after it,
 *    as a dequeue of one packet per lock section would;
 *  - q_token <= token_max and q_len equals the chain's length whenever a
 *    queue lock is released;
 *  - token conservation: a bucket gains only what a refill adds and loses
 *    exactly the cost of each packet it let through, sent in CAR mode or
 *    handed on (q_token equals its ghost book tb at every release);
 *  - the counters' balance: every packet the append took is handed on
 *    (q_out), dropped (q_drop), freed by a clear or still held (q_len), and
 *    every appended one (q_in) is handed on, held or freed off the FIFO;
 *  - a queue is handed out to one caller at a time, until it is recycled;
 *  - no exit is called through a null pointer: a hand-off after a recycle
 *    cleared xmit, or after the QDMA driver cleared its dequeue hook, frees;
 *  - bus timer 2 runs whenever a queue is limited and no configuration is
 *    under way (before stop);
 *  - no deadlock: every context ends or waits at a valid end state, and
 *    every acquisition keeps the lock order core/state.h states; the
 *    dequeue task's body never runs on two CPUs at once;
 *  - no handler, hook or file reaches the module before start has set up
 *    the tasklet and the table.
 *
 * Scenarios (-DSCENARIO=n), each ending in rmmod: 1 shaping on queue 0
 * while it is reconfigured; 2 the timer's start and stop decision, two
 * configurations at once under acknowledges; 3 CAR, recycling, allocation
 * and the QDMA path; 4 start, with the timer left running by an earlier
 * load, and the QDMA driver clearing its dequeue hook; 5 two allocators,
 * and a recycle of a run; 6 the dequeue's batches on queue 0 while it is
 * reconfigured. MAXTICKS bounds the timer interrupts of a run.
 *
 * Known faults (-DFAULT_...), each caught by the property named:
 *   SPLIT_CLEAR_INIT    clear and init in two sections: a packet lost,
 *                       first seen by the counters' balance
 *   NO_GRACE            stop without synchronize_net: code run unmapped
 *   CLEAR_BEFORE_GRACE  stop frees the queues, then waits: a packet held
 *                       by the unmapped module
 *   NO_TASKLET_KILL     stop without tasklet_kill: code run unmapped
 *   ACK_UNLOCKED        the acknowledge without bus_timer2_lock: timer
 *   STOP_SCAN_UNLOCKED  the stop scan after the configuration lock: timer
 *   ISR_DEQUEUES        the handler runs the dequeue itself: tasklet body
 *                       on two CPUs; with NO_BODY_CHECK, FIFO order
 *   APPEND_BY_TAIL      append tests tail for emptiness: q_len
 *   REFILL_UNLOCKED     the refill without the queue lock: token
 *                       conservation (a lost update)
 *   DEQUEUE_NO_IRQSAVE  the dequeue's lock with interrupts on: deadlock
 *   RECYCLE_LOCK_ORDER  recycling takes the queue lock first: the lock
 *                       order; with NO_LOCKDEP, the deadlock itself
 *   IRQ_FIRST           start requests line 7 and makes the files before
 *                       the tasklet and table are set up: start order
 *   CAR_UNLOCKED        CAR's test and charge without the queue lock:
 *                       token conservation
 *   UNCOUNTED_DROP      a full FIFO's drop not counted: the balance
 *   ALLOC_UNLOCKED      allocation without the configuration lock: a
 *                       queue handed out twice
 *   NULL_EXIT           the hand-off calls its exit without the test: a
 *                       call through a null exit
 *   RECYCLE_NO_FREE     recycling zeroes the chain without freeing it: a
 *                       packet lost
 *   KILL_BEFORE_FREE_IRQ stop kills the tasklet, then releases line 7:
 *                       the tasklet run after the unmap
 *   STOP_BEFORE_GRACE   stop stops the timer before the grace period: the
 *                       timer running after the unmap
 *   BATCH_NO_GENERATION the dequeue hands on its whole batch without
 *                       looking at the queue's generation: two packets
 *                       queued before a reconfiguration let out after it
 * CHECK_DELIVERY_ORDER adds a stronger order, over both exits of a queue
 * (the FIFO and the packets the token test lets through); it does not
 * hold across a reconfiguration, see verify/README.md.
 *
 * verify/run.sh runs every scenario and every fault.
 *
 * The dequeue task takes its packets in batches of up to BATCH per lock
 * section; the books are kept per packet of the batch: tb lowered and
 * q_out raised for each in the section that unlinks it, and q_out given
 * back for each packet of an overtaken batch that is freed.
 */

#ifndef SCENARIO
#define SCENARIO 1
#endif

#define NCPU 2
#define NIL 255

/* queues */
#define NQ 3
#define QDMA 2          /* stands for queue 40 */
#define FIFO_LIMIT 2    /* packets: q_max_len and q_soft_qdma_max_len */

/* packets */
#define NP 3

/* contexts: process on cpu 0, 1; softirq on cpu 0, 1; the hard interrupt */
#define CTX_PROC(c) (c)
#define CTX_SOFT(c) (2 + (c))
#define CTX_IRQ 4

/* locks: ratelimit_config_lock, bus_timer2_lock, one per queue */
#define L_CFG 0
#define L_BT2 1
#define L_Q(q) (2 + (q))
#define NLOCK (2 + NQ)

/* how a packet ended */
#define END_SENT 1      /* handed to its exit: xmit or the QDMA dequeue hook */
#define END_FREED 2     /* dev_kfree_skb_any by the module */
#define END_BACK 3      /* hook result 0: the caller sends it itself */

#ifndef MAXTICKS
#define MAXTICKS 2      /* timer interrupts in one run */
#endif

/* packets: most the dequeue unlinks in one lock section (the FIFO's limit) */
#define BATCH 2

/* ---- the machine ---- */
byte owner[NLOCK];      /* context + 1 holding the lock, 0 when free */
byte held[5];           /* ghost: lock classes each context holds */
byte irqoff[NCPU];      /* irqsave sections open on the cpu */
bit bhoff[NCPU];        /* bottom halves off on the cpu (rcu_read_lock_bh) */
bit inirq[NCPU];        /* cpu running the line 7 handler */
bit insoft[NCPU];       /* cpu running its tasklet softirq */
bit irq_reg;            /* line 7 has the module's handler */
byte ticks;             /* timer interrupts so far */

/* rcu: read-side sections and a grace period's waits */
bit rcu_in[NCPU];
bit gp_wait[NCPU];

/* tasklet state bits and per-cpu hi lists */
bit tl_sched;
bit tl_run;
bit tl_list[NCPU];
byte tl_body;           /* ghost: CPUs inside pkt_dequeue_task */

/* bus timer 2: the control register's run bit */
bit t2run;

/* the hooks, the QDMA dequeue hook, the proc files */
bit hook_enq;           /* soft_ratelimit_enqueue_hook */
bit hook_setq;          /* soft_ratelimit_set_queue_hook */
bit hook_alloc;         /* soft_ratelimit_allocatequeue_hook */
bit hook_recycle;       /* soft_ratelimit_recyclequeue_hook */
bit hook_qdma;          /* soft_qdma_ratelimit_enqueue_hook */
bit qdma_dequeue = 1;   /* soft_qdma_ratelimit_dequeue_hook, the driver's */
bit proc_on;            /* the control files exist */
byte proc_users;        /* handlers running */

/* module lifetime */
byte in_mod;            /* ghost: contexts executing module code */
bit stopping;           /* ghost: soft_ratelimit_exit has begun */
bit unloaded;           /* ghost: the module is unmapped */
bit tl_ready;           /* ghost: tasklet_init has run */
bit tbl_ready;          /* ghost: the table is zeroed and initialised */
byte in_cfg;            /* ghost: configuration calls under way */

/* ---- the module's state ---- */
byte head[NQ];
byte tail[NQ];
byte q_len[NQ];
byte q_token[NQ];       /* bits */
byte token_max[NQ];     /* bits */
byte tpi[NQ];           /* token_per_interval, bits */
byte rate_limit[NQ];    /* kbps */
bit xmit[NQ];
bit allocated[NQ];
bit shaping[NQ];
bit qos_car;            /* qos_car_enable */
byte q_in[NQ];          /* packets appended */
byte q_out[NQ];         /* packets handed on by the dequeue task */
byte q_drop[NQ];        /* packets dropped: a full FIFO, or too big for the bucket */

/*
 * Ghost books, kept beside the module's state at the points where the
 * protocol decides, and compared with it at every release of the queue's
 * lock:
 *  - tb: the bucket's book. Set to the bucket at each initialisation,
 *    raised by what a refill adds, lowered by the cost of each packet the
 *    token test lets through, CAR sends or the dequeue task hands on;
 *    q_token must equal it.
 *  - tk: packets that reached the append since the last initialisation,
 *    less those a clear freed, plus q_out then; q_out + q_drop + q_len
 *    must equal it (every packet the FIFO took is handed on, dropped,
 *    freed by a clear or still held).
 *  - ffreed: appended packets freed off the FIFO (a clear, a head too big
 *    for the bucket) since the queue was last wiped; q_in must equal
 *    q_out + q_len + ffreed.
 *  - owned: the queue is handed out to a caller of allocatequeue and not
 *    yet recycled.
 */
byte tb[NQ];
byte tk[NQ];
byte ffreed[NQ];
bit owned[NQ];
byte qgen[NQ];          /* the queue's generation: each clear of its FIFO */

/* ---- the packets ---- */
byte nxt[NP];           /* skb->next */
byte pq[NP];            /* queue it is sent on */
byte pc[NP];            /* cost, bits */
byte pend[NP];          /* ghost: how it ended, 0 while not */
bit offered[NP];        /* ghost: its driver has sent it */
byte aseq[NP];          /* ghost: append order on its queue */
byte qseq[NQ];          /* ghost: appends so far */
byte last_out[NQ];      /* ghost: append order of the last handed on */
byte late[NQ];          /* ghost: handed on since the last clear, unlinked before it */
#ifdef CHECK_DELIVERY_ORDER
byte last_dlv[NQ];      /* ghost: send order of the last delivered */
#endif

byte done;              /* callers finished */

/* ---- locks ---- */

/*
 * The lock order, checked as lockdep does at every acquisition: the
 * configuration lock first and alone; bus_timer2_lock or one queue lock
 * only under nothing but the configuration lock.
 */
#define LOCK_CLASS(l) (l == L_CFG -> 1 : (l == L_BT2 -> 2 : 4))

inline order_take(l) {
#ifndef NO_LOCKDEP
	assert(held[me] == 0 || (held[me] == 1 && l != L_CFG));
#endif
	held[me] = held[me] | LOCK_CLASS(l)
}

/*
 * spin_lock_irqsave, as the first statements of an atomic section: the
 * lock once it is free (spinning until then), with interrupts off.
 */
inline take(l) {
	owner[l] == 0 -> owner[l] = me + 1; irqoff[cpu]++; order_take(l)
}

inline give(l) {
	assert(owner[l] == me + 1);
	owner[l] = 0; irqoff[cpu]--; held[me] = held[me] & (7 - LOCK_CLASS(l))
}

inline lock(l) {
	atomic { take(l) }
}

/* Fault: spin_lock without disabling interrupts. */
inline lock_noirq(l) {
	atomic { owner[l] == 0 -> owner[l] = me + 1; order_take(l) }
}

/* The queue's invariants, at every release of its lock. */
inline qcheck(q) {
	d_step {
		k = head[q]; n = 0;
		do
		:: k != NIL -> n++; k = nxt[k]
		:: else -> break
		od;
		assert(n == q_len[q]);
		assert(q_token[q] <= token_max[q]);
		assert(q_token[q] == tb[q]);
		assert(tk[q] == q_out[q] + q_drop[q] + q_len[q]);
		assert(q_in[q] == q_out[q] + q_len[q] + ffreed[q]);
		k = 0; n = 0
	}
}

inline unlock(l) {
	atomic { give(l) }
}

/* ---- packet ends ---- */

inline pkt_end_body(p, how) {
	assert(pend[p] == 0); pend[p] = how;
#ifdef CHECK_DELIVERY_ORDER
	if
	:: how != END_FREED -> assert(p + 1 > last_dlv[pq[p]]); last_dlv[pq[p]] = p + 1
	:: else -> skip
	fi
#endif
}

inline pkt_end(p, how) {
	d_step { pkt_end_body(p, how) }
}

/* ---- module entry and exit (the code is mapped only until the unmap) ---- */

inline enter_module() {
	d_step { assert(!unloaded); assert(tbl_ready); in_mod++ }
}

inline leave_module() {
	d_step { in_mod-- }
}

/* ---- bus timer 2 ---- */

/* Is bus timer 2 running where the protocol needs it? */
inline timer_check() {
	d_step {
		if
		:: !stopping && in_cfg == 0 && !t2run ->
			k = 0;
			do
			:: k < NQ -> assert(rate_limit[k] == 0); k++
			:: else -> break
			od;
			k = 0
		:: else -> skip
		fi
	}
}

/* start_bus_timer2: control with run clear, load, control with run set. */
inline start_bus_timer2() {
	atomic { take(L_BT2);
		 tmp = t2run; t2run = 0 }
	atomic { t2run = 1; give(L_BT2) }
	tmp = 0
}

inline stop_bus_timer2() {
	atomic { take(L_BT2);
		 t2run = 0; give(L_BT2) }
}

/* ack_bus_timer2: control written back as read, with the acknowledge bit. */
inline ack_bus_timer2() {
#ifdef FAULT_ACK_UNLOCKED
	tmp = t2run;
	t2run = tmp;
#else
	atomic { take(L_BT2);
		 tmp = t2run; t2run = tmp; give(L_BT2) }
#endif
	tmp = 0
}

/* ---- the FIFO ---- */

/* Caller holds the queue's lock. */
inline fifo_append(q, p) {
	nxt[p] = NIL;
	if
#ifdef FAULT_APPEND_BY_TAIL
	/* fault: emptiness taken from tail, which the dequeue leaves stale */
	:: tail[q] == NIL -> head[q] = p
#else
	:: head[q] == NIL -> head[q] = p
#endif
	:: else -> nxt[tail[q]] = p
	fi;
	tail[q] = p;
	q_len[q]++;
	q_in[q]++;
	aseq[p] = qseq[q] + 1;
	qseq[q]++
}

/* Caller holds the queue's lock: fifo_unlink_head, tail left as it is. */
inline fifo_unlink(q, p) {
	p = head[q];
	head[q] = nxt[p];
	nxt[p] = NIL;
	q_len[q]--
}

/*
 * pktRateLimitQueueClearLocked: frees the chain with the lock held, and
 * moves the queue's generation on.
 */
inline queue_clear_locked(q) {
	qgen[q]++;
	late[q] = 0;
	do
	:: head[q] != NIL ->
		k = head[q]; head[q] = nxt[k]; nxt[k] = NIL; q_len[q]--;
		tk[q]--; ffreed[q]++;
		assert(pend[k] == 0); pend[k] = END_FREED
	:: else -> break
	od;
	tail[q] = NIL;
	k = 0
}

/* pktRateLimitGlobalInitQueueLocked: the chain emptied, the bucket full. */
inline queue_init_locked(q) {
	head[q] = NIL;
	tail[q] = NIL;
	q_len[q] = 0;
	q_drop[q] = 0;
	token_max[q] = (rate_limit[q] == 0 -> 0 : rate_limit[q] + 1);
	q_token[q] = token_max[q];
	tpi[q] = rate_limit[q];
	tb[q] = q_token[q]; tk[q] = q_out[q]
}

/* ---- the packet path ---- */

/*
 * pkt_hand_on: the exit read once (READ_ONCE), then called, or the packet
 * freed when it is not there: the QDMA driver may have cleared its
 * dequeue hook, and a recycle may have cleared the queue's xmit while its
 * packet was on the way out. The call asserts that the exit it calls
 * through is set. hand_on_read is the read, its own step; hand_on_call
 * the call, inside the caller's d_step.
 */
inline hand_on_read(q) {
	out = (q == QDMA -> qdma_dequeue : xmit[q])
}

inline hand_on_call(p) {
#ifdef FAULT_NULL_EXIT
	/* fault: the exit called without the test */
	assert(out != 0); pkt_end_body(p, END_SENT);
#else
	if
	:: out -> assert(out != 0); pkt_end_body(p, END_SENT)
	:: else -> pkt_end_body(p, END_FREED)
	fi;
#endif
	out = 0
}

inline hand_on(q, p) {
	hand_on_read(q);
	d_step { hand_on_call(p) }
}

/* pktRatelimitEnqueue: append, or drop at the limit or an oversized cost. */
inline pkt_enqueue(q, p) {
	atomic {
		take(L_Q(q));
		tk[q]++;
		if
		:: q_len[q] >= FIFO_LIMIT || pc[p] > token_max[q] ->
#ifndef FAULT_UNCOUNTED_DROP
			q_drop[q]++;
#endif
			res = 2
		:: else -> fifo_append(q, p); res = 1
		fi;
		qcheck(q);
		give(L_Q(q))
	}
	if
	:: res == 2 -> pkt_end(p, END_FREED); res = 1
	:: else -> skip
	fi
}

/* pkt_charge: charge (res 0), or put the queue in shaping (res 1). */
inline pkt_charge(q, p) {
	atomic {
		take(L_Q(q));
		if
		:: pc[p] > q_token[q] -> shaping[q] = 1; res = 1
		:: else -> q_token[q] = q_token[q] - pc[p]; tb[q] = tb[q] - pc[p]; res = 0
		fi;
		qcheck(q);
		give(L_Q(q))
	}
}

/* pkt_shape: the token test, then the append; res 1 taken, 0 not. */
inline pkt_shape(q, p) {
	if
	:: rate_limit[q] == 0 -> res = 0
	:: else ->
		if
		:: shaping[q] -> res = 1
		:: else -> pkt_charge(q, p)
		fi
	fi;
	if
	:: res == 1 -> pkt_enqueue(q, p)
	:: else -> skip
	fi
}

/* car_police: charge (len + 24) * 8 and send, or hand back marked. */
inline car_police(q, p) {
	if
	:: rate_limit[q] == 0 -> res = 0
	:: else ->
#ifdef FAULT_CAR_UNLOCKED
		/* fault: the test and the charge without the queue's lock */
		d_step {
			tmp = q_token[q];
			if
			:: tmp >= pc[p] + 1 -> tb[q] = tb[q] - pc[p] - 1; res = 1
			:: else -> res = 0
			fi
		}
		if
		:: res == 1 -> q_token[q] = tmp - pc[p] - 1
		:: else -> skip
		fi;
		tmp = 0;
#else
		atomic {
			take(L_Q(q));
			if
			:: q_token[q] >= pc[p] + 1 ->
				q_token[q] = q_token[q] - pc[p] - 1;
				tb[q] = tb[q] - pc[p] - 1; res = 1
			:: else -> res = 0
			fi;
			qcheck(q);
			give(L_Q(q))
		}
#endif
		if
		:: res == 1 -> hand_on(q, p)
		:: else -> skip
		fi
	fi
}

/* A driver's transmit call of a hook: a read-side section, bottom halves off. */
inline rcu_enter() {
	d_step { rcu_in[cpu] = 1; bhoff[cpu] = 1 }
}

inline rcu_leave() {
	d_step { rcu_in[cpu] = 0; gp_wait[cpu] = 0; bhoff[cpu] = 0 }
}

/*
 * A driver's configuration call: a read-side section that may leave bottom
 * halves on (rcu_read_lock), so the tasklet may run on its CPU meanwhile.
 */
inline rcu_enter_cfg() {
	rcu_in[cpu] = 1
}

inline rcu_leave_cfg() {
	d_step { rcu_in[cpu] = 0; gp_wait[cpu] = 0 }
}

/* The Wi-Fi driver sends packet p on its queue. */
inline wifi_send(p) {
	offered[p] = 1;
	rcu_enter();
	if
	:: hook_enq ->
		enter_module();
		/* qos_car_enable read by the hook's test, and again on its cold path */
		if
		:: qos_car ->
			if
			:: qos_car -> car_police(pq[p], p)
			:: else -> pkt_shape(pq[p], p)
			fi
		:: else -> pkt_shape(pq[p], p)
		fi;
		leave_module()
	:: else -> res = 0
	fi;
	rcu_leave();
	if
	:: res == 0 -> pkt_end(p, END_BACK)
	:: else -> res = 0
	fi
}

/* The QDMA driver sends packet p (on queue QDMA). */
inline qdma_send(p) {
	offered[p] = 1;
	rcu_enter();
	if
	:: hook_qdma -> enter_module(); pkt_shape(QDMA, p); leave_module()
	:: else -> res = 0
	fi;
	rcu_leave();
	if
	:: res == 0 -> pkt_end(p, END_BACK)
	:: else -> res = 0
	fi
}

/* ---- refill and dequeue ---- */

/* updateQueueTokensIsr */
inline refill(q) {
#ifdef FAULT_REFILL_UNLOCKED
	tmp = (q_token[q] + tpi[q] < token_max[q] -> q_token[q] + tpi[q] : token_max[q]);
	q_token[q] = tmp;
	tmp = 0
#else
	atomic {
		take(L_Q(q));
		n = (q_token[q] + tpi[q] < token_max[q] -> q_token[q] + tpi[q] : token_max[q]);
		tb[q] = tb[q] + n - q_token[q];
		q_token[q] = n;
		qcheck(q);
		give(L_Q(q))
	}
#endif
}

/*
 * batch_unlink_locked: in FIFO order, within the budget, up to BATCH
 * packets the tokens pay for into b0, b1 (NIL where none), and a head that
 * costs more than the whole bucket, only as the section's first, into dr
 * to be freed. more: 1 the section stopped with work left (a full batch
 * with packets behind it, or an oversized head behind what it took), 2 it
 * took packets and left the FIFO empty, which a sender may refill
 * meanwhile. The books per packet, in the section that unlinks it: tb
 * lowered and q_out raised for each taken, q_drop and ffreed raised for
 * the oversized head.
 */
inline batch_unlink(q) {
	b0 = NIL; b1 = NIL; dr = NIL; more = 0;
	do
	:: bud == 0 || q_len[q] == 0 -> break
	:: else ->
		if
		:: b1 != NIL -> more = 1; break
		:: b1 == NIL && q_token[q] < pc[head[q]] && pc[head[q]] <= token_max[q] -> break
		:: b1 == NIL && q_token[q] < pc[head[q]] && pc[head[q]] > token_max[q] ->
			if
			:: b0 != NIL || dr != NIL -> more = 1; break
			:: else ->
				fifo_unlink(q, p); q_drop[q]++; ffreed[q]++;
				dr = p; p = 0; bud--
			fi
		:: b1 == NIL && q_token[q] >= pc[head[q]] ->
			q_token[q] = q_token[q] - pc[head[q]];
			tb[q] = tb[q] - pc[head[q]];
			fifo_unlink(q, p); q_out[q]++;
			if
			:: b0 == NIL -> b0 = p
			:: else -> b1 = p
			fi;
			bud--; p = 0
		fi
	od;
	if
	:: more == 0 && q_len[q] == 0 && (b0 != NIL || dr != NIL) -> more = 2
	:: else -> skip
	fi
}

/*
 * batch_hand_on, one packet: the queue's generation read (its own step),
 * the packet freed once it is not the batch's (res 3 from then on, fr
 * counts them); else the exit read and the packet handed on in later
 * steps, so that a reconfiguration may come between.
 */
inline batch_one(q, b) {
	if
	:: b == NIL -> skip
	:: else ->
		d_step {
#ifndef FAULT_BATCH_NO_GENERATION
			if
			:: res == 3 || qgen[q] != g ->
				res = 3; fr++; pkt_end_body(b, END_FREED)
			:: else -> skip
			fi
#else
			skip
#endif
		};
		if
		:: res == 3 -> skip
		:: else ->
			hand_on_read(q);
			d_step {
				assert(aseq[b] > last_out[q]); last_out[q] = aseq[b];
				if
				:: g != qgen[q] -> late[q]++; assert(late[q] <= 1)
				:: else -> skip
				fi;
				hand_on_call(b)
			}
		fi
	fi
}

/*
 * batch_overtaken: q_out gives back what it counted for the packets of an
 * overtaken batch that were freed, as a clear frees a backlog (the books
 * with it); no more than q_out holds, which a recycle zeroes.
 */
inline batch_overtaken(q) {
	if
	:: res == 3 ->
		atomic {
			take(L_Q(q));
			fr = (fr < q_out[q] -> fr : q_out[q]);
			q_out[q] = q_out[q] - fr;
			tk[q] = tk[q] - fr;
			ffreed[q] = ffreed[q] + fr;
			qcheck(q);
			give(L_Q(q))
		}
	:: else -> skip
	fi
}

/*
 * dequeue_queue: the budget is fixed when the queue's turn begins: what
 * the FIFO holds and what the bucket's tokens pay for (a cost is at least
 * 1 here); each lock section takes a batch, and after the release the
 * oversized head is freed and the batch handed on. The lock is taken again
 * while the budget lasts, no batch was overtaken, and the section left
 * work or drained the FIFO, which a sender may have refilled since.
 */
inline dequeue_queue(q) {
	bud = NIL;
	do
	::
#ifdef FAULT_DEQUEUE_NO_IRQSAVE
	   /* interrupts stay on: the section can be preempted once it holds the lock */
	   lock_noirq(L_Q(q));
	   atomic {
#else
	   atomic {
		take(L_Q(q));
#endif
		if
		:: bud == NIL -> bud = q_len[q] + q_token[q]
		:: else -> skip
		fi;
		res = 0; fr = 0;
		batch_unlink(q);
		g = qgen[q];
		qcheck(q);
#ifdef FAULT_DEQUEUE_NO_IRQSAVE
		owner[L_Q(q)] = 0; held[me] = held[me] & 3
#else
		give(L_Q(q))
#endif
		;
		/* the oversized head freed: no other context looks at it */
		if
		:: dr != NIL -> pkt_end_body(dr, END_FREED)
		:: else -> skip
		fi
	   }
	   batch_one(q, b0);
	   batch_one(q, b1);
	   batch_overtaken(q);
	   if
	   :: res == 3 || more == 0 || bud == 0 -> break
	   :: else -> skip
	   fi
	od;
	atomic { res = 0; b0 = 0; b1 = 0; dr = 0; more = 0; g = 0; bud = 0; fr = 0 }
}

/* pkt_dequeue_task: queues in index order, each while its tokens last. */
inline dequeue_task() {
	d_step {
		tl_body++;
#ifndef NO_BODY_CHECK
		assert(tl_body == 1)
#endif
	};
	qi = 0;
	do
	:: qi < NQ ->
		if
		:: rate_limit[qi] != 0 -> dequeue_queue(qi)
		:: else -> skip
		fi;
		qi++
	:: else -> break
	od;
	atomic { tl_body--; qi = 0 }
}

inline tasklet_hi_schedule() {
	d_step {
		assert(tl_ready);
		if
		:: !tl_sched -> tl_sched = 1; tl_list[cpu] = 1
		:: else -> skip
		fi
	}
}

/* Bus timer 2's device and line 7's handler, soft_ratelimit_isr. */
proctype Timer()
{
	byte cpu, me = CTX_IRQ, q, p, qi, res, tmp, k, n, out, b0, b1, dr, more, g, bud, fr;

end:	do
	:: atomic {
		ticks < MAXTICKS && t2run && irq_reg && !inirq[0] && !inirq[1] &&
		(irqoff[0] == 0 || irqoff[1] == 0) ->
		ticks++;
		if
		:: irqoff[0] == 0 -> cpu = 0
		:: irqoff[1] == 0 -> cpu = 1
		fi;
		inirq[cpu] = 1
	   }
	   enter_module();
	   ack_bus_timer2();
	   q = 0;
	   do
	   :: q < NQ ->
		if
		:: rate_limit[q] != 0 -> refill(q)
		:: else -> skip
		fi;
		q++
	   :: else -> break
	   od;
#ifdef FAULT_ISR_DEQUEUES
	   /* fault: the handler sends at once, and leaves the rest to the tasklet */
	   dequeue_task();
#endif
	   tasklet_hi_schedule();
	   leave_module();
	   timer_check();
	   d_step { inirq[cpu] = 0; q = 0; cpu = 0 }
	od
}

/* The kernel's tasklet_hi_action on one cpu, around pkt_dequeue_task. */
proctype Softirq(byte cpu) provided (!inirq[cpu])
{
	byte me = CTX_SOFT(cpu), p, qi, res, k, n, out, b0, b1, dr, more, g, bud, fr;

end:	do
	:: d_step {
		tl_list[cpu] && irqoff[cpu] == 0 && !bhoff[cpu] ->
		insoft[cpu] = 1; tl_list[cpu] = 0
	   }
	   if
	   :: d_step { !tl_run -> tl_run = 1; assert(tl_sched); tl_sched = 0 }
		enter_module();
		dequeue_task();
		leave_module();
		tl_run = 0
	   :: d_step { tl_run -> tl_list[cpu] = 1 }
	   fi;
	   insoft[cpu] = 0
	od
}

/* ---- configuration ---- */

inline any_limited(r) {
	d_step {
		r = 0; k = 0;
		do
		:: k < NQ -> r = r | (rate_limit[k] != 0); k++
		:: else -> break
		od;
		k = 0
	}
}

/*
 * apply_rate_locked; the caller holds ratelimit_config_lock. The stop
 * decision is left in res for the fault in which it is taken outside.
 */
inline apply_rate_locked(q, r, x) {
	if
	:: q != QDMA -> xmit[q] = x
	:: else -> skip
	fi;
	rate_limit[q] = r;
	if
	:: r != 0 -> start_bus_timer2()
	:: else ->
#ifdef FAULT_STOP_SCAN_UNLOCKED
		skip
#else
		any_limited(res);
		if
		:: !res -> stop_bus_timer2()
		:: else -> skip
		fi
#endif
	fi;
#ifdef FAULT_SPLIT_CLEAR_INIT
	atomic {
		take(L_Q(q));
		queue_clear_locked(q);
		qcheck(q);
		give(L_Q(q))
	}
	atomic {
		take(L_Q(q));
		queue_init_locked(q);
		qcheck(q);
		give(L_Q(q))
	}
#else
	atomic {
		take(L_Q(q));
		queue_clear_locked(q);
		queue_init_locked(q);
		qcheck(q);
		give(L_Q(q))
	}
#endif
	shaping[q] = 0
}

/* The stop decision, where the fault takes it: after the release. */
inline stop_scan_after(r) {
#ifdef FAULT_STOP_SCAN_UNLOCKED
	if
	:: r == 0 ->
		any_limited(res);
		if
		:: !res -> stop_bus_timer2()
		:: else -> skip
		fi
	:: else -> skip
	fi;
#endif
	skip
}

inline cfg_begin() {
	d_step { in_cfg++ }
}

inline cfg_end() {
	d_step { in_cfg-- };
	timer_check()
}

/* ratelimit_apply_rate */
inline apply_rate(q, r, x) {
	cfg_begin();
	lock(L_CFG);
	apply_rate_locked(q, r, x);
	unlock(L_CFG);
	stop_scan_after(r);
	cfg_end()
}

/* The Wi-Fi driver configures queue q: pkt_ratelimit_set_queue. */
inline set_queue(q, r) {
	rcu_enter_cfg();
	if
	:: hook_setq ->
		enter_module();
		cfg_begin();
		lock(L_CFG);
		if
		:: allocated[q] -> apply_rate_locked(q, r, 1); res = 1
		:: else -> res = 0
		fi;
		unlock(L_CFG);
		if
		:: res == 1 -> stop_scan_after(r)
		:: else -> skip
		fi;
		cfg_end();
		leave_module()
	:: else -> skip
	fi;
	rcu_leave_cfg();
	res = 0
}

/* A queue handed out: to one caller at a time, until it is recycled. */
inline hand_out(q) {
	assert(!owned[q]); owned[q] = 1
}

/*
 * The Wi-Fi driver asks for one queue: allocatequeue(1), first fit; the
 * queue, or NIL, in res.
 */
inline alloc_queue() {
	res = NIL;
	rcu_enter_cfg();
	if
	:: hook_alloc ->
		enter_module();
		cfg_begin();
#ifdef FAULT_ALLOC_UNLOCKED
		/* fault: the search and the marking without the configuration lock */
		k = 0;
		do
		:: k < QDMA && !allocated[k] -> break
		:: k < QDMA && allocated[k] -> k++
		:: else -> break
		od;
		atomic {
			if
			:: k < QDMA -> allocated[k] = 1; hand_out(k); res = k
			:: else -> skip
			fi;
			k = 0
		}
#else
		atomic {
			take(L_CFG);
			k = 0;
			do
			:: k < QDMA && !allocated[k] -> allocated[k] = 1; hand_out(k); res = k; break
			:: k < QDMA && allocated[k] -> k++
			:: else -> break
			od;
			k = 0;
			give(L_CFG)
		}
#endif
		cfg_end();
		leave_module()
	:: else -> skip
	fi;
	rcu_leave_cfg()
}

/* queue_wipe; the caller holds ratelimit_config_lock. */
inline queue_wipe(q) {
	atomic {
		take(L_Q(q));
		rate_limit[q] = 0;
#ifndef FAULT_RECYCLE_NO_FREE
		queue_clear_locked(q);
#endif
		head[q] = NIL; tail[q] = NIL; q_len[q] = 0;
		q_in[q] = 0; q_out[q] = 0; q_drop[q] = 0;
		token_max[q] = 0; q_token[q] = 0; tpi[q] = 0;
		tb[q] = 0; tk[q] = 0; ffreed[q] = 0
	}
	atomic {
		xmit[q] = 0;
		allocated[q] = 0; owned[q] = 0;
		qcheck(q);
		give(L_Q(q))
	}
}

/*
 * The Wi-Fi driver gives the queues f .. f + c - 1 back: recyclequeue(f, c),
 * the configuration lock taken once per queue.
 */
inline recycle(f, c) {
	rcu_enter_cfg();
	if
	:: hook_recycle ->
		enter_module();
		cfg_begin();
		qi = f;
		do
		:: qi < f + c ->
#ifdef FAULT_RECYCLE_LOCK_ORDER
			lock(L_Q(qi));
			lock(L_CFG);
			unlock(L_Q(qi));
#else
			lock(L_CFG);
#endif
			queue_wipe(qi);
			unlock(L_CFG);
			qi++
		:: else -> break
		od;
		qi = 0;
		cfg_end();
		leave_module()
	:: else -> skip
	fi;
	rcu_leave_cfg()
}

/* A write to a control file: the handler runs while the file exists. */
inline proc_begin(ok) {
	d_step {
		if
		:: proc_on -> proc_users++; ok = 1
		:: else -> ok = 0
		fi
	}
}

inline proc_end() {
	d_step { proc_users-- }
}

/* echo R > /proc/velmar/softqdma_ratelimit */
inline qdma_rate(r) {
	proc_begin(n);
	if
	:: n -> enter_module(); apply_rate(QDMA, r, 0); leave_module(); proc_end()
	:: else -> skip
	fi;
	n = 0
}

/* echo V > /proc/velmar/soft_ratelimit_qos_car */
inline car_write(v) {
	proc_begin(n);
	if
	:: n -> enter_module(); qos_car = v; leave_module(); proc_end()
	:: else -> skip
	fi;
	n = 0
}

/* synchronize_net: waits for every read-side section open at its start. */
inline synchronize_net() {
	d_step { gp_wait[0] = rcu_in[0]; gp_wait[1] = rcu_in[1] };
	(gp_wait[0] == 0 && gp_wait[1] == 0)
}

/* memset of the whole table (null pointers are NIL here) */
inline table_zero() {
	d_step {
		k = 0;
		do
		:: k < NQ ->
			head[k] = NIL; tail[k] = NIL; q_len[k] = 0; q_token[k] = 0;
			token_max[k] = 0; tpi[k] = 0; rate_limit[k] = 0;
			q_in[k] = 0; q_out[k] = 0; q_drop[k] = 0;
			tb[k] = 0; tk[k] = 0; ffreed[k] = 0;
			xmit[k] = 0; allocated[k] = 0; k++
		:: else -> break
		od;
		k = 0
	}
}

/* pktRateLimitGlobalInitAll: one lock section per queue */
inline init_all() {
	qi = 0;
	do
	:: qi < NQ ->
		atomic { take(L_Q(qi)); queue_init_locked(qi); qcheck(qi); give(L_Q(qi)) }
		qi++
	:: else -> break
	od;
	atomic { qi = 0; tbl_ready = 1 }
}

/*
 * insmod: soft_ratelimit_init. The tasklet and the table are set up before
 * line 7 is requested; the fault takes the steps in the order request_irq,
 * tasklet_init, the files, memset, init, hooks.
 */
inline insmod() {
#ifdef FAULT_IRQ_FIRST
	irq_reg = 1;
	d_step { tl_ready = 1; tl_sched = 0; tl_run = 0 }
	proc_on = 1;
	table_zero();
	init_all();
#else
	d_step { tl_ready = 1; tl_sched = 0; tl_run = 0 }
	table_zero();
	init_all();
	irq_reg = 1;
	proc_on = 1;
#endif
	hook_enq = 1;
	hook_setq = 1;
	hook_alloc = 1;
	hook_recycle = 1;
	hook_qdma = 1
}

/* rmmod: soft_ratelimit_exit, then the unmap. */
inline rmmod() {
	enter_module();
	stopping = 1;
#ifndef FAULT_KILL_BEFORE_FREE_IRQ
	/* free_irq: no new handler call, and the one running finishes */
	irq_reg = 0;
	(!inirq[0] && !inirq[1]);
#endif
#ifndef FAULT_NO_TASKLET_KILL
	/* tasklet_kill */
	do
	:: d_step { !tl_sched -> tl_sched = 1 }; break
	:: tl_sched -> (!tl_sched)
	od;
	(!tl_run);
	tl_sched = 0;
#endif
#ifdef FAULT_KILL_BEFORE_FREE_IRQ
	/* fault: the interrupt released after the tasklet is killed */
	irq_reg = 0;
	(!inirq[0] && !inirq[1]);
#endif
	/* remove_proc_entry, for all six: waits for running handlers */
	proc_on = 0;
	(proc_users == 0);
	/* hooks_withdraw */
	hook_enq = 0;
	hook_setq = 0;
	hook_alloc = 0;
	hook_recycle = 0;
	hook_qdma = 0;
#ifdef FAULT_STOP_BEFORE_GRACE
	/* fault: the timer stopped before a configuration still inside has left */
	stop_bus_timer2();
#endif
#if !defined(FAULT_NO_GRACE) && !defined(FAULT_CLEAR_BEFORE_GRACE)
	synchronize_net();
#endif
#ifndef FAULT_STOP_BEFORE_GRACE
	stop_bus_timer2();
#endif
	/* pktRateLimitQueueClear for every queue */
	qi = 0;
	do
	:: qi < NQ ->
		atomic {
			take(L_Q(qi));
			queue_clear_locked(qi);
			qcheck(qi);
			give(L_Q(qi))
		}
		qi++
	:: else -> break
	od;
	qi = 0;
#ifdef FAULT_CLEAR_BEFORE_GRACE
	synchronize_net();
#endif
	leave_module();
	/* the loader unmaps the module */
	d_step {
		assert(in_mod == 0);
		assert(!t2run);
		unloaded = 1
	}
}

/* ---- the callers, per scenario ---- */

#define CALLER_LOCALS byte me = CTX_PROC(cpu), p, qi, res, tmp, k, n, out, mine

#if SCENARIO == 1
/*
 * Shaping: queue 0 limited at rate 2 (depth 3, refill 2); the driver sends
 * three packets on it, while the operator reconfigures it to rate 1 and
 * then unloads the module.
 */
#define SCEN_Q0_RATE 2
#define SCEN_Q0_TOKENS 1
#define SCEN_P2_QUEUE 0
#define SCEN_P2_COST 3
proctype Cpu0() provided (!inirq[0] && !insoft[0])
{
	byte cpu = 0; CALLER_LOCALS;
	wifi_send(0);
	wifi_send(1);
	wifi_send(2);
	done++
}

proctype Cpu1() provided (!inirq[1] && !insoft[1])
{
	byte cpu = 1; CALLER_LOCALS;
	set_queue(0, 1);
	rmmod();
	done++
}
#endif

#if SCENARIO == 2
/*
 * The timer: queue 0 limited and the timer running; the driver takes queue
 * 0's rate away while the operator gives queue 40 a rate, and interrupts
 * acknowledge the timer meanwhile; then the module is unloaded.
 */
#define SCEN_Q0_RATE 1
proctype Cpu0() provided (!inirq[0] && !insoft[0])
{
	byte cpu = 0; CALLER_LOCALS;
	set_queue(0, 0);
	done++
}

proctype Cpu1() provided (!inirq[1] && !insoft[1])
{
	byte cpu = 1; CALLER_LOCALS;
	qdma_rate(1);
	rmmod();
	done++
}
#endif

#if SCENARIO == 3
/*
 * CAR, QDMA and recycling: CAR on, queue 0 limited at rate 1; the driver
 * sends two packets on queue 0 (policed or shaped), gives the queue back
 * with what it holds, asks for a queue and configures it; on the other CPU
 * the driver reconfigures queue 0 meanwhile, the operator turns CAR off
 * and gives queue 40 a rate, the QDMA driver sends on it, and the module
 * is unloaded.
 */
#define SCEN_Q0_RATE 1
#define SCEN_CAR 1
#define SCEN_P0_COST 1
#define SCEN_P2_QUEUE QDMA
#define SCEN_P2_COST 1
proctype Cpu0() provided (!inirq[0] && !insoft[0])
{
	byte cpu = 0; CALLER_LOCALS;
	wifi_send(0);
	wifi_send(1);
	recycle(0, 1);
	alloc_queue();
	set_queue(0, 1);
	done++
}

proctype Cpu1() provided (!inirq[1] && !insoft[1])
{
	byte cpu = 1; CALLER_LOCALS;
	set_queue(0, 2);
	car_write(0);
	qdma_rate(1);
	qdma_send(2);
	rmmod();
	done++
}
#endif

#if SCENARIO == 4
/*
 * Start: bus timer 2 left running by an earlier load, and no queue table
 * yet; the module is loaded while the operator writes queue 40's rate file
 * and the QDMA driver sends, then unloaded.
 */
#define SCEN_LOAD 1
#define SCEN_Q0_RATE 0
#define SCEN_P0_QUEUE QDMA
#define SCEN_P2_QUEUE QDMA
#define SCEN_P2_COST 1
proctype Cpu0() provided (!inirq[0] && !insoft[0])
{
	byte cpu = 0; CALLER_LOCALS;
	qdma_rate(1);
	qdma_send(0);
	qdma_send(2);
	/* the QDMA driver goes: soft_qdma_ratelimit_dequeue_hook cleared */
	qdma_dequeue = 0;
	done++
}

proctype Cpu1() provided (!inirq[1] && !insoft[1])
{
	byte cpu = 1; CALLER_LOCALS;
	insmod();
	rmmod();
	done++
}
#endif

#if SCENARIO == 5
/*
 * Allocation: no queue handed out yet. The driver on each CPU asks for a
 * queue at the same time; one configures its queue and gives it back, the
 * other gives back both ordinary queues in one call (recycling does not
 * look at allocated) while the first is still using its own, and then the
 * module is unloaded.
 */
#define SCEN_Q0_FREE 1
#define SCEN_Q0_RATE 0
proctype Cpu0() provided (!inirq[0] && !insoft[0])
{
	byte cpu = 0; CALLER_LOCALS;
	alloc_queue();
	mine = res;
	if
	:: mine != NIL -> set_queue(mine, 1); recycle(mine, 1)
	:: else -> skip
	fi;
	done++
}

proctype Cpu1() provided (!inirq[1] && !insoft[1])
{
	byte cpu = 1; CALLER_LOCALS;
	alloc_queue();
	recycle(0, 2);
	rmmod();
	done++
}
#endif

#if SCENARIO == 6
/*
 * Batches: queue 0 limited at rate 2 (depth 3, refill 2) with an empty
 * bucket; the driver sends three one-token packets on it, so that a refill
 * pays for two queued ones at once, while the operator reconfigures it to
 * rate 1 and then unloads the module.
 */
#define SCEN_Q0_RATE 2
#define SCEN_Q0_TOKENS 0
#define SCEN_P0_COST 1
#define SCEN_P1_COST 1
#define SCEN_P2_QUEUE 0
#define SCEN_P2_COST 1
proctype Cpu0() provided (!inirq[0] && !insoft[0])
{
	byte cpu = 0; CALLER_LOCALS;
	wifi_send(0);
	wifi_send(1);
	wifi_send(2);
	done++
}

proctype Cpu1() provided (!inirq[1] && !insoft[1])
{
	byte cpu = 1; CALLER_LOCALS;
	set_queue(0, 1);
	rmmod();
	done++
}
#endif

#ifndef SCEN_LOAD
#define SCEN_LOAD 0
#endif
#ifndef SCEN_Q0_FREE
#define SCEN_Q0_FREE 0
#endif
#ifndef SCEN_CAR
#define SCEN_CAR 0
#endif
#ifndef SCEN_Q0_TOKENS
#define SCEN_Q0_TOKENS (SCEN_Q0_RATE + 1)
#endif
#ifndef SCEN_P0_COST
#define SCEN_P0_COST 2
#endif
#ifndef SCEN_P0_QUEUE
#define SCEN_P0_QUEUE 0
#endif
#ifndef SCEN_P1_COST
#define SCEN_P1_COST 2
#endif
#ifndef SCEN_P2_QUEUE
#define SCEN_P2_QUEUE 0
#define SCEN_P2_COST 1
#endif

/* The checks once every caller has finished. */
proctype Final()
{
	byte p, k, n;

	(done == 2);
	d_step {
		p = 0;
		do
		:: p < NP ->
			/* neither held on a FIFO after stop nor lost */
			k = 0;
			do
			:: k < NQ ->
				n = head[k];
				do
				:: n != NIL -> assert(n != p); n = nxt[n]
				:: else -> break
				od;
				k++
			:: else -> break
			od;
			assert(pend[p] != 0 || !offered[p]);
			p++
		:: else -> break
		od;
		/* stop emptied every queue and left no lock held */
		k = 0;
		do
		:: k < NQ ->
			assert(q_len[k] == 0 && owner[L_Q(k)] == 0);
			assert(q_token[k] == tb[k]);
			assert(tk[k] == q_out[k] + q_drop[k]);
			assert(q_in[k] == q_out[k] + ffreed[k]);
			k++
		:: else -> break
		od;
		assert(owner[L_CFG] == 0 && owner[L_BT2] == 0)
	}
}

init {
	byte q, p;

	d_step {
		q = 0;
		do
		:: q < NQ -> head[q] = NIL; tail[q] = NIL; q++
		:: else -> break
		od;
		p = 0;
		do
		:: p < NP -> nxt[p] = NIL; p++
		:: else -> break
		od;
		/* the packets: queue and cost */
		pq[0] = SCEN_P0_QUEUE; pc[0] = SCEN_P0_COST;
		pq[1] = 0; pc[1] = SCEN_P1_COST;
		pq[2] = SCEN_P2_QUEUE; pc[2] = SCEN_P2_COST;
		t2run = 1;
#if SCEN_LOAD
		/* before soft_ratelimit_init: fresh storage, the timer running */
		skip
#else
		/* after soft_ratelimit_init, queue 0 allocated and configured */
		tl_ready = 1; tbl_ready = 1;
		irq_reg = 1; proc_on = 1;
		hook_enq = 1; hook_setq = 1; hook_alloc = 1; hook_recycle = 1;
		hook_qdma = 1;
#if !SCEN_Q0_FREE
		allocated[0] = 1; owned[0] = 1; xmit[0] = 1;
		rate_limit[0] = SCEN_Q0_RATE;
		token_max[0] = SCEN_Q0_RATE + 1;
		q_token[0] = SCEN_Q0_TOKENS;
		tb[0] = SCEN_Q0_TOKENS;
		tpi[0] = SCEN_Q0_RATE;
#endif
#endif
;
		qos_car = SCEN_CAR;
		q = 0; p = 0
	}
	atomic {
		run Timer();
		run Softirq(0);
		run Softirq(1);
		run Cpu0();
		run Cpu1();
		run Final()
	}
}
