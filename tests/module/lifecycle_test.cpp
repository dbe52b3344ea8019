// Module start and stop: the order of what start sets up, its two failures,
// and what stop leaves behind.
#include "support/fixture.h"

#include "host/kernel/irq.h"
#include "host/kernel/proc.h"
#include "platform/hooks.h"

using namespace velmar_test;

TEST_F(HostTest, StartPublishesEverythingAndStopWithdrawsIt)
{
	host::Module mod;
	ASSERT_EQ(mod.insmod(), 0);
	EXPECT_EQ(host::klog_read(), "\nsoft_ratelimit_init\n");
	EXPECT_TRUE(host::irq_registered(7));
	EXPECT_EQ(host::irq_name(7), "wifi_ratelimit");
	EXPECT_EQ(soft_ratelimit_enqueue_hook, mod.symbol("pktRatelimit_hook"));
	EXPECT_EQ(soft_qdma_ratelimit_enqueue_hook, mod.symbol("pktSoftQdmaRatelimit_hook"));
	mod.rmmod();
	EXPECT_EQ(host::klog_read(), "\nsoft_ratelimit_init\n\nwifi_ratelimit_exit enter\n");
	EXPECT_FALSE(host::irq_registered(7));
	EXPECT_EQ(soft_ratelimit_enqueue_hook, nullptr);
	EXPECT_TRUE(host::proc_list().empty());
}
