// ratelimit-sim: boots the host and runs the operator's commands.
// First version: insmod, rmmod and dmesg, one command per line.
#include <iostream>
#include <string>

#include "host/kernel/host.h"
#include "host/kernel/loader.h"
#include "host/kernel/log.h"

int main(int argc, char **argv)
{
	(void)argc;
	(void)argv;
	host::kernel_reset();
	host::Module mod;
	std::string line;
	while (std::getline(std::cin, line)) {
		if (line == "insmod") {
			int r = mod.insmod();
			if (r)
				std::cout << "insmod: error " << r << "\n";
		} else if (line == "rmmod") {
			mod.rmmod();
		} else if (line == "dmesg") {
			std::cout << host::klog_read();
		} else if (line == "dmesg -c") {
			std::cout << host::klog_read_clear();
		} else if (!line.empty() && line[0] != '#') {
			std::cerr << "ratelimit-sim: unknown command: " << line << "\n";
			return 2;
		}
	}
	return 0;
}
