// What a module's stop relies on when drivers and readers are still at work
// on other CPUs: synchronize_net waits for every read-side section that was
// under way when it was called (and for no later one), and
// remove_proc_entry waits for a handler still running. Each case holds a
// CPU inside and checks what the waiting call had seen when it returned.
#include "support/fixture.h"

#include <atomic>
#include <thread>

#include "host/kernel/proc.h"
#include "host/kernel/rcu.h"
#include "support/concurrency.h"

using namespace velmar_test;

namespace {

// A CPU that enters a section and stays inside until let go.
class Reader {
public:
	Reader()
		: t_([this] {
			host::rcu_read_lock_bh();
			inside_ = true;
			while (!go_)
				std::this_thread::yield();
			left_ = true;
			host::rcu_read_unlock_bh();
		})
	{
		eventually([this] { return inside_.load(); });
	}
	~Reader() { let_go(); }
	void let_go()
	{
		go_ = true;
		if (t_.joinable())
			t_.join();
	}
	bool left() const { return left_; }

private:
	std::atomic<bool> inside_{ false }, go_{ false }, left_{ false };
	std::thread t_;
};

// synchronize_net on a thread of its own; records whether `reader` had left
// its section when the call returned.
class Synchronizer {
public:
	explicit Synchronizer(const Reader &reader)
		: t_([this, &reader] {
			synchronize_net();
			reader_had_left_ = reader.left();
			done_ = true;
		})
	{
	}
	~Synchronizer() { t_.join(); }
	bool done() const { return done_; }
	bool reader_had_left() const { return reader_had_left_; }

private:
	std::atomic<bool> done_{ false }, reader_had_left_{ false };
	std::thread t_;
};

} // namespace

TEST_F(HostTest, SynchronizeNetReturnsOnlyAfterASectionUnderWayHasEnded)
{
	Reader a;
	Synchronizer sync(a);
	ASSERT_TRUE(eventually([&] { return host::rcu_waiters() == 1 || sync.done(); }));

	a.let_go();

	ASSERT_TRUE(eventually([&] { return sync.done(); }));
	EXPECT_TRUE(sync.reader_had_left());
}

TEST_F(HostTest, SynchronizeNetDoesNotWaitForASectionBegunAfterIt)
{
	Reader a;
	Synchronizer sync(a);
	ASSERT_TRUE(eventually([&] { return host::rcu_waiters() == 1 || sync.done(); }));
	Reader late; // enters while the call waits for a

	a.let_go();

	EXPECT_TRUE(eventually([&] { return sync.done(); }))
		<< "waited for a section begun after the call";
	EXPECT_FALSE(late.left());
	EXPECT_EQ(host::rcu_readers(), 1u);
}

TEST_F(HostTest, SynchronizeNetWithNoSectionUnderWayReturnsAtOnce)
{
	uint64_t before = host::rcu_grace_periods();

	synchronize_net();

	EXPECT_EQ(host::rcu_grace_periods(), before + 1);
	EXPECT_EQ(host::rcu_readers(), 0u);
}

namespace {

std::atomic<bool> handler_entered, handler_go, handler_finished;

int slow_write(struct file *, const char __user *, unsigned long count, void *)
{
	handler_entered = true;
	while (!handler_go)
		std::this_thread::yield();
	handler_finished = true;
	return static_cast<int>(count);
}

} // namespace

TEST_F(HostTest, RemoveProcEntryWaitsForAWriteHandlerStillRunning)
{
	handler_entered = handler_go = handler_finished = false;
	proc_dir_entry *e = create_proc_entry("velmar/slow", 0, nullptr);
	ASSERT_NE(e, nullptr);
	e->write_proc = slow_write;
	long written = 0;
	std::thread writer([&] { written = host::proc_write("velmar/slow", "12\n"); });
	ASSERT_TRUE(eventually([] { return handler_entered.load(); }));
	std::atomic<bool> removed{ false }, finished_at_return{ false };
	std::thread remover([&] {
		remove_proc_entry("velmar/slow", nullptr);
		finished_at_return = handler_finished.load();
		removed = true;
	});
	ASSERT_TRUE(eventually([] { return !host::proc_exists("velmar/slow"); }));

	// Unlinked: a new writer finds no file, the running one goes on.
	EXPECT_EQ(host::proc_write("velmar/slow", "1\n"), host::kProcNoFile);
	handler_go = true;
	writer.join();
	remover.join();

	EXPECT_EQ(written, 3);
	EXPECT_TRUE(finished_at_return) << "remove_proc_entry returned while the handler ran";
	EXPECT_EQ(host::proc_removal_log(), std::vector<std::string>{ "velmar/slow" });
}
