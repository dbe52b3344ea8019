// SPDX-License-Identifier: GPL-2.0
/*
 * rl0 and rl1: a pair of Ethernet devices that carries real sockets through
 * the rate-limit module. What one transmits, the other receives at once, as
 * with a veth pair without a queue (IFF_NO_QUEUE): iperf3 and ping in two
 * network namespaces talk across it, and the kernel's own tbf can stand on
 * rl0 for comparison.
 *
 * rl0's transmit takes one of three paths:
 *   none  straight to rl1 (tbf, or nothing, shapes it);
 *   wifi  through the Wi-Fi enqueue hook on a queue the device allocated
 *         and configured, with its own transmit callback;
 *   qdma  through the soft QDMA enqueue hook; the QDMA driver's dequeue
 *         hook hands the buffers the module held back to the device.
 * On result 0 the device delivers the buffer itself, at once; a buffer the
 * module held is delivered when its transmit path hands it on. rl1's
 * transmit always goes straight to rl0. Marks are kept across the pair, so
 * the receiver sees what CAR policing wrote.
 *
 * Segmentation offloads are off and cannot be turned on: the module charges
 * a buffer by its len, as the router's drivers hand it frames of at most the
 * MTU. A 64 KB GSO buffer would be charged as one packet against a bucket
 * that may be smaller than it, so the stack segments before the transmit.
 *
 * Accounting, as the drivers do it: a buffer handed to the module carries
 * the device's tag in its control block and its destructor. Delivering it
 * releases it first (the destructor then counts it delivered); a buffer the
 * module frees reaches the destructor unreleased and counts as freed by the
 * module. Handed less delivered less freed is what the module still holds.
 *
 * Context: rl0's transmit runs with bottom halves off (dev_queue_xmit);
 * the transmit callback and the dequeue hook run in the module's tasklet,
 * or in CAR mode inside the enqueue call. Commands run in process context
 * under the control file's lock.
 */
#include <linux/atomic.h>
#include <linux/etherdevice.h>
#include <linux/ktime.h>
#include <linux/ip.h>
#include <linux/netdevice.h>
#include <linux/rcupdate.h>
#include <linux/rtnetlink.h>
#include <linux/seq_buf.h>
#include <linux/skbuff.h>
#include <linux/string.h>

#include "platform/hooks.h"
#include "test_platform.h"

#define NET_TAG_MAGIC  0x56454C4Eu /* "VELN" */
#define NET_TAG_OFFSET 16	   /* bytes into cb, as the drivers' tag */

enum rl_path { RL_PATH_NONE, RL_PATH_WIFI, RL_PATH_QDMA };

struct rl_tag {
	u32 magic;
	u8 released; /* delivered by the device: not a module free */
};
static_assert(NET_TAG_OFFSET + sizeof(struct rl_tag) <=
	      sizeof_field(struct sk_buff, cb));

struct rl_priv {
	struct net_device *peer;
	atomic64_t tx_packets, tx_bytes, tx_dropped;
	atomic64_t rx_packets, rx_bytes, rx_dropped;
};

static struct net_device *rl[2]; /* rl0, rl1; NULL while down */
static int path = RL_PATH_NONE;	 /* rl0's transmit path */
static int wifi_queue = -1;	 /* the queue rl0 allocated */

/*
 * Buffers of rl0 given to the module, and how they came back; of those the
 * module freed, the UDP datagrams; of rl0's frames rl1 received, those CAR
 * marked conforming (3) and exceeding (1), the mark in bits 4 to 7.
 */
static atomic64_t handed, passed, delivered, module_freed, freed_udp, errors;
static atomic64_t marked_conforming, marked_exceeding, conforming_bytes;

#define MARK_SHIFT 4
#define MARK_MASK  0xf0u

static struct rl_tag *rl_tag(struct sk_buff *skb)
{
	return (struct rl_tag *)(skb->cb + NET_TAG_OFFSET);
}

bool velmar_net_owns(struct sk_buff *skb)
{
	return rl_tag(skb)->magic == NET_TAG_MAGIC;
}

/* An IPv4 UDP datagram: its header is in the buffer's linear part. */
static bool rl_is_udp(struct sk_buff *skb)
{
	return skb->protocol == htons(ETH_P_IP) &&
	       skb_network_header(skb) + sizeof(struct iphdr) <=
		       skb_tail_pointer(skb) &&
	       ip_hdr(skb)->protocol == IPPROTO_UDP;
}

static void rl_destructor(struct sk_buff *skb)
{
	if (rl_tag(skb)->magic != NET_TAG_MAGIC) {
		atomic64_inc(&errors);
	} else if (rl_tag(skb)->released) {
		atomic64_inc(&delivered);
	} else {
		atomic64_inc(&module_freed);
		if (rl_is_udp(skb))
			atomic64_inc(&freed_udp);
	}
}

/* Context: bottom halves off. */
static void rl_count_mark(struct sk_buff *skb)
{
	u32 m = (skb->mark & MARK_MASK) >> MARK_SHIFT;

	if (m == 3) {
		atomic64_inc(&marked_conforming);
		atomic64_add(skb->len, &conforming_bytes);
	} else if (m == 1) {
		atomic64_inc(&marked_exceeding);
	}
}

/* The peer receives the buffer, its mark kept. Context: bottom halves off. */
static void rl_forward(struct net_device *dev, struct sk_buff *skb)
{
	struct rl_priv *p = netdev_priv(dev);
	struct net_device *peer = p->peer;
	struct rl_priv *pp = netdev_priv(peer);
	unsigned int len = skb->len;

	if (!(peer->flags & IFF_UP)) {
		atomic64_inc(&p->tx_dropped);
		kfree_skb(skb);
		return;
	}
	atomic64_inc(&p->tx_packets);
	atomic64_add(len, &p->tx_bytes);
	/* As across a namespace, but the mark stays for the receiver. */
	skb_scrub_packet(skb, false);
	skb_clear_tstamp(skb);
	if (dev == rl[0])
		rl_count_mark(skb);
	skb->protocol = eth_type_trans(skb, peer);
	if (netif_rx(skb) == NET_RX_DROP) {
		atomic64_inc(&pp->rx_dropped);
		return;
	}
	atomic64_inc(&pp->rx_packets);
	atomic64_add(len, &pp->rx_bytes);
}

/* A buffer of rl0's the module handed on or back. Context: as the call's. */
static void rl_release(struct sk_buff *skb)
{
	struct rl_tag *t = rl_tag(skb);

	if (t->magic != NET_TAG_MAGIC || skb->destructor != rl_destructor ||
	    t->released) {
		atomic64_inc(&errors);
		return;
	}
	t->released = 1;
	skb_orphan(skb); /* runs rl_destructor: counted delivered */
	t->magic = 0;
	rl_forward(skb->dev, skb);
}

/* rl0's Wi-Fi queue's transmit callback. Context: tasklet or caller's. */
static int rl_wifi_xmit(struct sk_buff *skb)
{
	rl_release(skb);
	return 0;
}

/* For the QDMA driver's dequeue hook: a buffer of rl0's. */
void velmar_net_qdma_dequeue(struct sk_buff *skb)
{
	rl_release(skb);
}

static int rl_hook_call(int via, struct sk_buff *skb)
{
	int (*wifi_hook)(struct sk_buff *, u32);
	int (*qdma_hook)(struct sk_buff *);

	if (via == RL_PATH_WIFI) {
		wifi_hook = READ_ONCE(soft_ratelimit_enqueue_hook);
		return wifi_hook && wifi_queue >= 0 ?
			       wifi_hook(skb, wifi_queue) :
			       -ENOENT;
	}
	qdma_hook = READ_ONCE(soft_qdma_ratelimit_enqueue_hook);
	return qdma_hook ? qdma_hook(skb) : -ENOENT;
}

/*
 * Through the module, or straight on without one behind the hook.
 * Context: bottom halves off.
 */
static netdev_tx_t rl_xmit(struct sk_buff *skb, struct net_device *dev)
{
	int via = dev == rl[0] ? READ_ONCE(path) : RL_PATH_NONE;
	int r;

	if (skb_is_gso(skb)) { /* the features exclude it: never here */
		atomic64_inc(&errors);
		kfree_skb(skb);
		return NETDEV_TX_OK;
	}
	if (via == RL_PATH_NONE) {
		rl_forward(dev, skb);
		return NETDEV_TX_OK;
	}
	/* A local socket's buffer may be held: its owner lets it go. */
	skb_orphan(skb);
	*rl_tag(skb) = (struct rl_tag){ .magic = NET_TAG_MAGIC };
	skb->destructor = rl_destructor;
	atomic64_inc(&handed);
	rcu_read_lock_bh();
	r = rl_hook_call(via, skb);
	rcu_read_unlock_bh();
	if (r == 1)
		return NETDEV_TX_OK;
	if (r != 0 && r != -ENOENT)
		atomic64_inc(&errors);
	atomic64_inc(&passed);
	rl_release(skb);
	return NETDEV_TX_OK;
}

static void rl_get_stats64(struct net_device *dev, struct rtnl_link_stats64 *s)
{
	struct rl_priv *p = netdev_priv(dev);

	s->tx_packets = atomic64_read(&p->tx_packets);
	s->tx_bytes = atomic64_read(&p->tx_bytes);
	s->tx_dropped = atomic64_read(&p->tx_dropped);
	s->rx_packets = atomic64_read(&p->rx_packets);
	s->rx_bytes = atomic64_read(&p->rx_bytes);
	s->rx_dropped = atomic64_read(&p->rx_dropped);
}

static const struct net_device_ops rl_ops = {
	.ndo_start_xmit = rl_xmit,
	.ndo_get_stats64 = rl_get_stats64,
	.ndo_set_mac_address = eth_mac_addr,
};

#define RL_FEATURES                                                      \
	(NETIF_F_SG | NETIF_F_HW_CSUM | NETIF_F_HIGHDMA | NETIF_F_LLTX | \
	 NETIF_F_RXCSUM)

static void rl_setup(struct net_device *dev)
{
	ether_setup(dev);
	dev->netdev_ops = &rl_ops;
	dev->priv_flags |= IFF_NO_QUEUE;
	dev->priv_flags &= ~IFF_TX_SKB_SHARING;
	dev->features = RL_FEATURES;
	dev->hw_features = RL_FEATURES & ~NETIF_F_LLTX;
	dev->needs_free_netdev = true;
	dev->min_mtu = ETH_MIN_MTU;
	dev->max_mtu = ETH_DATA_LEN;
	eth_hw_addr_random(dev);
}

/* Context: process, under RTNL. */
static void rl_no_gso(struct net_device *dev)
{
	dev->features &= ~(NETIF_F_GSO | NETIF_F_GSO_MASK);
	dev->wanted_features &= ~(NETIF_F_GSO | NETIF_F_GSO_MASK);
	dev->hw_features &= ~(NETIF_F_GSO | NETIF_F_GSO_MASK);
	netdev_update_features(dev);
}

/* us: the largest ABSORB_US of "net watch", 10 s */
#define WATCH_ABSORB_MAX 10000000u

static int net_up(struct seq_buf *o)
{
	int i, err;

	if (rl[0]) {
		seq_buf_printf(o, "net up: rl0 and rl1 are up already\n");
		return -EINVAL;
	}
	for (i = 0; i < 2; i++) {
		rl[i] = alloc_netdev(sizeof(struct rl_priv), "rl%d",
				     NET_NAME_ENUM, rl_setup);
		if (!rl[i])
			goto fail;
	}
	((struct rl_priv *)netdev_priv(rl[0]))->peer = rl[1];
	((struct rl_priv *)netdev_priv(rl[1]))->peer = rl[0];
	rtnl_lock();
	err = register_netdevice(rl[0]);
	if (!err) {
		err = register_netdevice(rl[1]);
		if (err)
			unregister_netdevice(rl[0]);
	}
	if (!err) {
		rl_no_gso(rl[0]);
		rl_no_gso(rl[1]);
	}
	rtnl_unlock();
	if (!err)
		return 0;
	free_netdev(rl[1]);
	rl[1] = NULL;
	if (rl[0]->reg_state == NETREG_UNINITIALIZED)
		free_netdev(rl[0]);
	rl[0] = NULL;
	seq_buf_printf(o, "net up: cannot register rl0 and rl1 (%d)\n", err);
	return err;
fail:
	for (i = 0; i < 2; i++) {
		if (rl[i])
			free_netdev(rl[i]);
		rl[i] = NULL;
	}
	return -ENOMEM;
}

/*
 * The buffer counters at one moment, as far as buffers moving on other
 * CPUs let them be: each buffer is counted handed before it is counted
 * passed, and passed before delivered or freed, so those are read in the
 * reverse order, handed last. Read in any other order, a buffer handed
 * and delivered between two reads makes live go below 0, which a reader
 * of an unsigned figure takes for the module holding buffers.
 */
struct rl_counts {
	s64 delivered, module_freed, passed, handed;
};

static void rl_counts_read(struct rl_counts *c)
{
	c->delivered = atomic64_read(&delivered);
	c->module_freed = atomic64_read(&module_freed);
	smp_rmb();
	c->passed = atomic64_read(&passed);
	smp_rmb();
	c->handed = atomic64_read(&handed);
}

/* The buffers the module holds: handed, neither delivered nor freed. */
static s64 rl_counts_live(const struct rl_counts *c)
{
	return c->handed - c->delivered - c->module_freed;
}

static s64 net_live(void)
{
	struct rl_counts c;

	rl_counts_read(&c);
	return rl_counts_live(&c);
}

/* rl0 sends straight on again; the queue it had goes back. */
static void net_off(void)
{
	WRITE_ONCE(path, RL_PATH_NONE);
	synchronize_net(); /* no transmit is still inside a hook */
	if (wifi_queue >= 0)
		velmar_wifi_recycle(wifi_queue, 1);
	wifi_queue = -1;
}

static int net_down(struct seq_buf *o)
{
	s64 live;

	if (!rl[0])
		return 0;
	net_off();
	velmar_drivers_live(); /* runs the deferred frees */
	live = net_live();
	if (live) {
		seq_buf_printf(
			o,
			"net down: the module still holds %lld of rl0's buffers\n",
			live);
		return -EBUSY;
	}
	rtnl_lock();
	unregister_netdevice(rl[0]);
	unregister_netdevice(rl[1]);
	rtnl_unlock();
	rl[0] = rl[1] = NULL;
	return 0;
}

/* Gives queue q rate kbps with rl0's transmit callback: 1 done, 0 refused. */
static int net_set_rate(int q, u32 kbps)
{
	int (*set)(u32, u32, ratelimit_xmit_t);
	int ok;

	rcu_read_lock_bh();
	set = READ_ONCE(soft_ratelimit_set_queue_hook);
	ok = set && set(q, kbps, rl_wifi_xmit);
	rcu_read_unlock_bh();
	return ok;
}

/*
 * rl0 sends through a Wi-Fi queue at kbps: the one it has, or a new one
 * (a module loaded since knows nothing of the old one).
 */
static int net_wifi(int argc, char **argv, struct seq_buf *o)
{
	u32 kbps;
	int q = wifi_queue;

	if (velmar_want_args(argc, argv, 2, 2, o) ||
	    velmar_parse_u32(argv[2], "net wifi KBPS", &kbps, o))
		return -EINVAL;
	if (q < 0 || !net_set_rate(q, kbps)) {
		q = velmar_wifi_alloc(1);
		if (q < 0 || !net_set_rate(q, kbps)) {
			seq_buf_printf(
				o, "net wifi: the module gave rl0 no queue\n");
			return -EINVAL;
		}
	}
	wifi_queue = q;
	WRITE_ONCE(path, RL_PATH_WIFI);
	seq_buf_printf(o, "%d\n", q);
	return 0;
}

/*
 * What rl0 has sent to rl1, with the monotonic clock read beside it: a
 * rate over two samples is the guest's own bytes over the guest's own
 * time, to the nanosecond. Context: process, under the control lock.
 */
static void net_sample(struct seq_buf *o)
{
	struct rl_priv *p;

	if (!rl[0])
		return;
	p = netdev_priv(rl[0]);
	seq_buf_printf(o, "rl0 ns %lld tx_bytes %lld tx_packets %lld\n",
		       ktime_get_ns(), atomic64_read(&p->tx_bytes),
		       atomic64_read(&p->tx_packets));
}

/*
 * handed: rl0's buffers given to the module; passed: handed back (result
 * 0) and sent by rl0; sent: sent by the module's transmit paths; stall:
 * how late the real-time refills reached the module's tasklet, since the
 * last "net watch" (bus_timer2.c).
 */
static void net_stats(struct seq_buf *o)
{
	struct rl_counts c;
	u32 max_us, beyond_us, late_n;

	velmar_drivers_live(); /* runs the deferred frees */
	rl_counts_read(&c);
	seq_buf_printf(
		o,
		"handed %lld passed %lld sent %lld module_freed %lld udp %lld live %lld errors %lld\n",
		c.handed, c.passed, c.delivered - c.passed, c.module_freed,
		atomic64_read(&freed_udp), rl_counts_live(&c),
		atomic64_read(&errors));
	seq_buf_printf(o, "marked conforming %lld bytes %lld exceeding %lld\n",
		       atomic64_read(&marked_conforming),
		       atomic64_read(&conforming_bytes),
		       atomic64_read(&marked_exceeding));
	seq_buf_printf(o, "timer interrupts %llu periods not raised %llu\n",
		       velmar_t2_interrupts(), velmar_t2_missed());
	velmar_t2_lateness(&max_us, &beyond_us, &late_n);
	seq_buf_printf(o, "stall longest_us %u beyond_us %u late %u\n", max_us,
		       beyond_us, late_n);
	net_sample(o);
}

/* The stall figures start again, with ABSORB_US as the lateness absorbed. */
static int net_watch(int argc, char **argv, struct seq_buf *o)
{
	u32 us;

	if (velmar_want_args(argc, argv, 2, 2, o) ||
	    velmar_parse_u32(argv[2], "net watch ABSORB_US", &us, o))
		return -EINVAL;
	if (us > WATCH_ABSORB_MAX) {
		seq_buf_printf(o, "net watch: ABSORB_US is at most %u\n",
			       WATCH_ABSORB_MAX);
		return -EINVAL;
	}
	velmar_t2_watch(us);
	return 0;
}

/* net up | down | wifi KBPS | qdma | off | watch ABSORB_US | stats */
int velmar_net_command(int argc, char **argv, struct seq_buf *o)
{
	const char *what = argc > 1 ? argv[1] : "";

	if (!strcmp(what, "up") && argc == 2)
		return net_up(o);
	if (!strcmp(what, "down") && argc == 2)
		return net_down(o);
	if (!rl[0] && !strcmp(what, "watch")) {
		seq_buf_printf(o, "net watch: rl0 is not up (net up)\n");
		return -EINVAL;
	}
	if (!strcmp(what, "watch"))
		return net_watch(argc, argv, o);
	if (!strcmp(what, "stats") && argc == 2) {
		net_stats(o);
		return 0;
	}
	if (!rl[0] && argc >= 2 &&
	    (!strcmp(what, "wifi") || !strcmp(what, "qdma") ||
	     !strcmp(what, "off"))) {
		seq_buf_printf(o, "net %s: rl0 is not up (net up)\n", what);
		return -EINVAL;
	}
	if (!strcmp(what, "wifi"))
		return net_wifi(argc, argv, o);
	if (!strcmp(what, "qdma") && argc == 2) {
		if (wifi_queue >= 0)
			net_off();
		WRITE_ONCE(path, RL_PATH_QDMA);
		return 0;
	}
	if (!strcmp(what, "off") && argc == 2) {
		net_off();
		return 0;
	}
	seq_buf_printf(
		o,
		"net: up, down, wifi KBPS, qdma, off, watch ABSORB_US or stats\n");
	return -EINVAL;
}

s64 velmar_net_live(void)
{
	return net_live();
}

u64 velmar_net_errors(void)
{
	return atomic64_read(&errors);
}

/* Context: process; the module is not loaded. */
void velmar_net_reset(void)
{
	struct seq_buf o;
	char buf[96];

	seq_buf_init(&o, buf, sizeof(buf));
	net_down(&o);
	atomic64_set(&handed, 0);
	atomic64_set(&passed, 0);
	atomic64_set(&delivered, 0);
	atomic64_set(&module_freed, 0);
	atomic64_set(&freed_udp, 0);
	atomic64_set(&errors, 0);
	atomic64_set(&marked_conforming, 0);
	atomic64_set(&marked_exceeding, 0);
	atomic64_set(&conforming_bytes, 0);
}

void velmar_net_exit(void)
{
	velmar_net_reset();
}
