// The module object is what a kernel would load: no C++ runtime, no static
// constructors, and no undefined symbol but the platform's.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <set>
#include <string>

#include "host/kernel/loader.h"

namespace {

// Everything module/platform/ declares (kernel.h, soc.h, hooks.h).
const std::set<std::string> kPlatformSymbols = {
	"printk",
	"sscanf",
	"sprintf",
	"memset",
	"memcpy",
	"strcmp",
	"div_u64",
	"div_s64",
	"__raw_spin_lock_init",
	"_raw_spin_lock_irqsave",
	"_raw_spin_unlock_irqrestore",
	"request_threaded_irq",
	"free_irq",
	"tasklet_init",
	"tasklet_hi_schedule",
	"tasklet_kill",
	"create_proc_entry",
	"remove_proc_entry",
	"copy_from_user",
	"dev_kfree_skb_any",
	"synchronize_net",
	"soc_read32",
	"soc_write32",
	"soft_ratelimit_enqueue_hook",
	"soft_ratelimit_set_queue_hook",
	"soft_ratelimit_allocatequeue_hook",
	"soft_ratelimit_recyclequeue_hook",
	"soft_qdma_ratelimit_enqueue_hook",
	"soft_qdma_ratelimit_dequeue_hook",
};

// Runs nm on the object's dynamic symbol table and collects one name per output line. If nm cannot
// be started or prints nothing, the result is empty rather than an error, so a caller has to check
// for that.
std::vector<std::string> undefined_symbols(const std::string &path)
{
	std::string cmd = "nm -D --undefined-only --format=just-symbols '" + path + "'";
	std::unique_ptr<FILE, int (*)(FILE *)> p(popen(cmd.c_str(), "r"), pclose);
	std::vector<std::string> out;
	std::array<char, 512> line;
	while (p && fgets(line.data(), line.size(), p.get())) {
		std::string s(line.data());
		// fgets keeps the newline, which would make every lookup in the set fail.
		while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
			s.pop_back();
		// A name with a version suffix, of the form name@VERSION, is dropped here and never
		// reaches the caller's check.
		if (!s.empty() && s.find('@') == std::string::npos)
			out.push_back(s);
	}
	return out;
}

} // namespace

TEST(ModuleObject, UndefinedSymbolsAreOnlyThePlatforms)
{
	std::vector<std::string> undef = undefined_symbols(VELMAR_PLAIN_MODULE);
	// With an empty list the loop below would pass without having checked anything.
	ASSERT_FALSE(undef.empty()) << "could not list the symbols of " << VELMAR_PLAIN_MODULE;
	// Checked in one direction only: a platform symbol the module does not use is no failure.
	for (const std::string &s : undef)
		EXPECT_TRUE(kPlatformSymbols.count(s))
			<< "undefined symbol not from the platform: " << s;
}

TEST(ModuleObject, HasNoStaticConstructorsOrUnwindTables)
{
	host::ElfInfo info = host::elf_read(VELMAR_PLAIN_MODULE);
	ASSERT_TRUE(info.ok);
	for (const std::string &s : info.sections) {
		// The first two sections hold pointers to constructors run at load, the last two the
		// tables for stack unwinding and C++ exceptions.
		EXPECT_NE(s, ".init_array");
		EXPECT_NE(s, ".ctors");
		EXPECT_NE(s, ".eh_frame");
		EXPECT_NE(s, ".gcc_except_table");
	}
}

TEST(ModuleObject, CarriesTheVersionMagicInModinfo)
{
	host::ElfInfo info = host::elf_read(VELMAR_PLAIN_MODULE);
	ASSERT_TRUE(info.ok);
	// The whole entry must match, flags included, not just the release number.
	EXPECT_NE(std::find(info.modinfo.begin(), info.modinfo.end(),
			    "vermagic=2.6.36 SMP mod_unload MIPS32_R2 32BIT MT_SMTC"),
		  info.modinfo.end());
}
