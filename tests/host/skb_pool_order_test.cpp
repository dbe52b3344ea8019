// The order in which the skb pool reuses its buffers: first in, first out,
// so that a buffer given back (or freed by the module) is handed out again
// as late as possible and a late use of it is still caught.
#include "support/fixture.h"

#include <vector>

#include "host/kernel/skb.h"
#include "platform/kernel.h"

using namespace velmar_test;

namespace {

class SkbPoolOrder : public HostTest {
protected:
	// Allocates until the pool hands out `skb` again; returns how many
	// other buffers came first (they are held until the end of the test).
	size_t allocations_before_reuse(sk_buff *skb, size_t limit)
	{
		for (size_t n = 0; n < limit; n++) {
			sk_buff *next = pool.alloc(64);
			if (next == skb)
				return n;
			held.push_back(next);
		}
		return limit;
	}
	void TearDown() override
	{
		for (sk_buff *s : held)
			pool.release(s);
		HostTest::TearDown();
	}

	host::SkbPool &pool = host::skb_pool();
	std::vector<sk_buff *> held;
};

TEST_F(SkbPoolOrder, AReleasedBufferComesBackAfterEveryOtherFreeOne)
{
	// Arrange: the first allocation makes one chunk; all but `a` are free.
	sk_buff *a = pool.alloc(1500);
	const uint64_t free_before = pool.count(host::SkbOwner::Free);
	ASSERT_GT(free_before, 1u);

	// Act
	pool.release(a);
	const size_t others = allocations_before_reuse(a, free_before + 2);

	// Assert: every buffer that was free before it, and only those.
	EXPECT_EQ(others, free_before);
	EXPECT_EQ(pool.counts().errors, 0u);
	pool.release(a);
}

TEST_F(SkbPoolOrder, ABufferTheModuleFreedComesBackLastAndItsLinkIsNotTheList)
{
	// Arrange: `a` queued in the module and freed there; the module then
	// writes its next link, as a late use of a freed buffer would.
	sk_buff *a = pool.alloc(1500);
	sk_buff *b = pool.alloc(1500);
	const uint64_t free_before = pool.count(host::SkbOwner::Free);
	ASSERT_TRUE(pool.transition(a, host::SkbOwner::Caller, host::SkbOwner::Module, "test"));
	dev_kfree_skb_any(a);
	a->next = b;

	// Act
	const size_t others = allocations_before_reuse(a, free_before + 2);

	// Assert: the free list held together, and `a` came back after the
	// buffers free before it.
	EXPECT_EQ(others, free_before);
	EXPECT_EQ(a->next, nullptr); // cleared for its new holder
	EXPECT_EQ(pool.counts().errors, 0u);
	pool.release(a);
	pool.release(b);
}

} // namespace
