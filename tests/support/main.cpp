// The test programs' main: GoogleTest's, with what a CTest test that runs a
// group of cases in one process needs of it.
//
//  - A skipped case (GTEST_SKIP) prints one line, "Suite.Case skipped: why",
//    which make test's summary reports. A run in which no case passed or
//    failed and some were skipped ends with status 77, CTest's skip.
//  - A filter that selects no case fails the run (status 1): a group whose
//    cases were renamed or removed does not pass empty.
//  - VELMAR_CASE_SECONDS=N (1 to 86400, set by CTest): a case still running
//    after N seconds is named and the run ends with status 1, so a hang is
//    caught as soon as it would have been in a process of its own, and the
//    group's timeout, the sum of its cases', is only a backstop.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr unsigned long case_seconds_max = 86400;

// VELMAR_CASE_SECONDS, 0 where it is not set; any other value ends the run,
// naming the bound.
unsigned long case_seconds()
{
	const char *v = std::getenv("VELMAR_CASE_SECONDS");
	if (v == nullptr || *v == '\0')
		return 0;
	char *end = nullptr;
	unsigned long n = *v >= '0' && *v <= '9' ? std::strtoul(v, &end, 10) : 0;
	if (end == nullptr || *end != '\0' || n < 1 || n > case_seconds_max) {
		std::fprintf(stderr,
			     "VELMAR_CASE_SECONDS must be a whole number from 1 to %lu, not '%s'\n",
			     case_seconds_max, v);
		std::exit(2);
	}
	return n;
}

std::string case_name(const ::testing::TestInfo &t)
{
	return std::string(t.test_suite_name()) + "." + t.name();
}

// Ends the run when one case, or the time between two, outlives its bound.
// The listener arms it at the first case's start and again at each case's
// start and end; its thread only waits.
class Watchdog : public ::testing::EmptyTestEventListener {
public:
	explicit Watchdog(unsigned long seconds)
		: limit_(seconds)
		, thread_([this] { watch(); })
	{
	}
	~Watchdog() override
	{
		{
			std::lock_guard<std::mutex> l(m_);
			stop_ = true;
		}
		cv_.notify_one();
		thread_.join();
	}
	void OnTestStart(const ::testing::TestInfo &t) override
	{
		{
			std::lock_guard<std::mutex> l(m_);
			running_ = case_name(t);
			deadline_ = Clock::now() + limit_;
			armed_ = true;
		}
		cv_.notify_one();
	}
	// From one case's end to the next one's start (or the run's end).
	void OnTestEnd(const ::testing::TestInfo &t) override
	{
		std::lock_guard<std::mutex> l(m_);
		running_ = "the run after " + case_name(t);
		deadline_ = Clock::now() + limit_;
	}

private:
	using Clock = std::chrono::steady_clock;

	void watch()
	{
		std::unique_lock<std::mutex> l(m_);
		while (!stop_) {
			if (!armed_) {
				cv_.wait(l);
			} else if (cv_.wait_until(l, deadline_) == std::cv_status::timeout &&
				   armed_ && Clock::now() >= deadline_) {
				std::fprintf(
					stderr,
					"%s: still running after %lld s, the bound of one case "
					"(VELMAR_CASE_SECONDS); the run ends\n",
					running_.c_str(), static_cast<long long>(limit_.count()));
				std::fflush(nullptr);
				_exit(1);
			}
		}
	}

	const std::chrono::seconds limit_;
	std::mutex m_;
	std::condition_variable cv_;
	bool stop_ = false, armed_ = false;
	std::string running_;
	Clock::time_point deadline_;
	std::thread thread_; // last: it starts once the rest is built
};

// One line for each skipped case, with the reason it gave.
class SkipReport : public ::testing::EmptyTestEventListener {
public:
	void OnTestEnd(const ::testing::TestInfo &t) override
	{
		const ::testing::TestResult *r = t.result();
		if (!r->Skipped())
			return;
		std::string why;
		for (int i = 0; i < r->total_part_count(); i++) {
			const ::testing::TestPartResult &p = r->GetTestPartResult(i);
			if (!p.skipped() || *p.message() == '\0')
				continue;
			why += why.empty() ? "" : "; ";
			why += p.message();
		}
		for (char &c : why)
			c = c == '\n' || c == '\t' ? ' ' : c;
		std::printf("%s skipped: %s\n", case_name(t).c_str(),
			    why.empty() ? "(no reason given)" : why.c_str());
		std::fflush(stdout);
	}
};

} // namespace

int main(int argc, char **argv)
{
	::testing::InitGoogleTest(&argc, argv);
	unsigned long seconds = case_seconds();
	::testing::TestEventListeners &listeners = ::testing::UnitTest::GetInstance()->listeners();
	listeners.Append(new SkipReport);
	std::unique_ptr<Watchdog> dog(seconds > 0 ? new Watchdog(seconds) : nullptr);
	if (dog)
		listeners.Append(dog.get());
	int status = RUN_ALL_TESTS();
	if (dog)
		listeners.Release(dog.get()); // ours: its thread ends before main returns
	if (GTEST_FLAG_GET(list_tests))
		return status;
	const ::testing::UnitTest &u = *::testing::UnitTest::GetInstance();
	if (status == 0 && u.test_to_run_count() == 0) {
		std::fprintf(stderr, "no test case matches the filter '%s'\n",
			     GTEST_FLAG_GET(filter).c_str());
		return 1;
	}
	if (status == 0 && u.successful_test_count() == 0 && u.skipped_test_count() > 0)
		return 77;
	return status;
}
