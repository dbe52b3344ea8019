// The bridge console's input while its commands are held back (a `sleep`):
// a fast writer fills a bounded buffer and then waits, and no line is lost.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "tools/ratelimit-sim/line_reader.h"

namespace {

using bridge::LineReader;

// Reads as the bridge's main loop does, polling only while the reader
// wants input, until it wants none: its buffer is full or the input ended.
void fill_until_full(LineReader &in, int fd)
{
	while (in.wants_input()) {
		pollfd p{ fd, POLLIN, 0 };
		if (poll(&p, 1, -1) > 0)
			in.fill();
	}
}

TEST(BridgeLineReader, HoldsABoundedBufferWhileNoLineIsTakenAndLosesNone)
{
	int p[2];
	ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
	const std::string line = "echo " + std::string(200, 'x') + "\n";
	constexpr size_t kLines = 40000; // 8 MB: far beyond the bound
	std::thread writer([&] {
		std::string all;
		for (size_t i = 0; i < kLines; i++)
			all += line;
		for (size_t done = 0; done < all.size();) {
			ssize_t n = write(p[1], all.data() + done, all.size() - done);
			if (n <= 0)
				break;
			done += static_cast<size_t>(n);
		}
		close(p[1]);
	});
	LineReader in(p[0]);

	fill_until_full(in, p[0]);
	EXPECT_TRUE(in.open()) << "the whole input was taken in while no line was";
	EXPECT_LE(in.held(), LineReader::kHeldMax);

	size_t got = 0;
	for (std::string l;;) {
		while (in.next(&l)) {
			EXPECT_EQ(l + "\n", line);
			got++;
		}
		if (!in.open())
			break;
		fill_until_full(in, p[0]);
	}
	writer.join();
	close(p[0]);
	EXPECT_EQ(got, kLines);
}

} // namespace
