// An output file opened before the work and discarded when the work fails:
// a file the open made goes, one that was there stays as it was.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "sim/report/output_file.h"

namespace {

namespace fs = std::filesystem;

class OutputFileDiscard : public ::testing::Test {
protected:
	void SetUp() override
	{
		char tmpl[] = "/tmp/velmar-output-XXXXXX";
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		dir = tmpl;
	}
	void TearDown() override { fs::remove_all(dir); }

	static std::string contents(const fs::path &p)
	{
		std::ifstream in(p);
		std::ostringstream o;
		o << in.rdbuf();
		return o.str();
	}

	fs::path dir;
};

TEST_F(OutputFileDiscard, RemovesTheFileItsOpenMade)
{
	sim::OutputFile f;
	std::string err;
	ASSERT_TRUE(f.open(dir / "new.json", &err)) << err;
	ASSERT_TRUE(fs::exists(dir / "new.json")) << "opened early, so that a bad path fails early";

	f.discard();

	EXPECT_FALSE(fs::exists(dir / "new.json"));
}

TEST_F(OutputFileDiscard, KeepsAFileThatWasThere)
{
	std::ofstream(dir / "old.json") << "kept\n";
	sim::OutputFile f;
	std::string err;
	ASSERT_TRUE(f.open(dir / "old.json", &err)) << err;

	f.discard();

	EXPECT_EQ(contents(dir / "old.json"), "kept\n");
}

// Another file put in its place meanwhile is not the open's to remove.
TEST_F(OutputFileDiscard, KeepsAFileThatReplacedItsOwn)
{
	sim::OutputFile f;
	std::string err;
	ASSERT_TRUE(f.open(dir / "new.json", &err)) << err;
	fs::remove(dir / "new.json");
	std::ofstream(dir / "new.json") << "another\n";

	f.discard();

	EXPECT_EQ(contents(dir / "new.json"), "another\n");
}

TEST_F(OutputFileDiscard, ComesTooLateForAWrittenFile)
{
	sim::OutputFile f;
	std::string err;
	ASSERT_TRUE(f.open(dir / "new.json", &err)) << err;
	ASSERT_TRUE(f.write("{}\n", &err)) << err;

	f.discard();

	EXPECT_EQ(contents(dir / "new.json"), "{}\n");
}

} // namespace
