// The two statistics dumps: exact layout (the worked example byte for byte),
// line counts by level, widths at extreme values, and reads that change
// nothing.
#include "module/control_fixture.h"
#include "support/print.h"

#include <climits>

using namespace velmar_test;

namespace {

// One dump line cut into its 8-wide label and 12-wide columns.
struct DumpLine {
	std::string label;
	std::vector<std::string> cells;
};

// Only leading blanks go; a trailing blank stays and makes the comparison with the expected text
// fail. A string of blanks alone gives "".
std::string trim(const std::string &s)
{
	size_t b = s.find_first_not_of(' ');
	return b == std::string::npos ? "" : s.substr(b);
}

// A line of 104 characters gives a label and (104 - 8) / 12 = 8 cells; a QDMA line of 20 gives
// one. The cells keep their padding, so callers trim them before comparing values.
DumpLine cut(const std::string &line)
{
	DumpLine d;
	d.label = trim(line.substr(0, 8));
	// substr stops at the end of the line, so a line of the wrong width yields a short last cell
	// here instead of an exception.
	for (size_t at = 8; at < line.size(); at += 12)
		d.cells.push_back(line.substr(at, 12));
	return d;
}

// The dump goes to the kernel log and not to the reader, so the read itself must return 0 and no
// bytes. Clearing the log before and after keeps the lines of two successive dumps apart.
std::vector<std::string> read_dump(const std::string &path)
{
	host::klog_clear();
	host::ProcRead r = host::proc_read(path);
	EXPECT_EQ(r.result, 0);
	EXPECT_EQ(r.bytes, "");
	std::string log = host::klog_read_clear();
	// A dump that stopped in mid-line would still split into lines below, so the final newline is
	// checked on the whole text first.
	EXPECT_TRUE(log.ends_with("\n"));
	return log_lines(log);
}

class DumpTest : public ControlTest {
protected:
	// Gives the numeric fields of all 41 records one value: queues 0 to 39 for the ordinary dump
	// and queue 40 for the QDMA dump. Tests that use it can expect the same text in every cell.
	void fill_all(u32 v)
	{
		for (unsigned i = 0; i < 41; i++) {
			PktRatelimitQueue &r = q(i);
			r.q_len = r.q_drop = r.q_in = r.q_out = v;
			r.token_max = r.q_token = r.token_per_interval = v;
			r.rate_limit = r.rate = v;
		}
	}
};

} // namespace

TEST_F(DumpTest, OrdinaryDumpWorkedExample)
{
	// Each of the three queues has a different mix of zero and nonzero fields, so a row printed
	// from the wrong field shows up in the text below.
	q(0).rate = q(0).rate_limit = 800;
	q(0).q_len = 3, q(0).q_in = 152, q(0).q_out = 149, q(0).q_token = 416;
	q(1).rate = q(1).rate_limit = 100000;
	q(1).q_token = q(1).token_max = 32000000;
	q(2).rate = q(2).rate_limit = 512;
	q(2).q_len = 256, q(2).q_in = 300, q(2).q_out = 44, q(2).q_drop = 44;
	setting("q_info_debug_level") = 1;

	host::proc_read(kQueueInfo);
	std::string log = host::klog_read();

	const std::string expected =
		"              queue0      queue1      queue2      queue3      queue4      queue5      queue6      queue7\n"
		"  q_len:           3           0         256           0           0           0           0           0\n"
		"   rate:         800      100000         512           0           0           0           0           0\n"
		"   q_in:         152           0         300           0           0           0           0           0\n"
		"  q_out:         149           0          44           0           0           0           0           0\n"
		" q_drop:           0           0          44           0           0           0           0           0\n"
		"q_token:         416    32000000           0           0           0           0           0           0\n"
		"              queue8      queue9     queue10     queue11     queue12     queue13     queue14     queue15\n";
	// Only the first block and the title line of the second are compared, 8 of the 35 lines at
	// level 1. The line counts and the later blocks are covered by the tests below.
	EXPECT_EQ(log.substr(0, expected.size()), expected);
}

TEST_F(DumpTest, QdmaDumpWorkedExample)
{
	q(40).q_len = 12;
	q(40).q_token = 960;
	q(40).q_in = 5; // counters are left out at level 0

	host::proc_read(kQdmaInfo);

	// The single column uses the widths of the ordinary dump, 8 for the label and 12 for the
	// value, so the title is padded to 20 characters. There is no rate row.
	EXPECT_EQ(host::klog_read(), "             queue40\n"
				     "  q_len:          12\n"
				     "q_token:         960\n");
}

TEST_F(DumpTest, FreshModuleShowsZerosUnderQueueTitles)
{
	setting("q_info_debug_level") = 1;
	const std::vector<std::string> rows = { "q_len:", "rate:",   "q_in:",
						"q_out:", "q_drop:", "q_token:" };

	std::vector<std::string> lines = read_dump(kQueueInfo);

	// Forty queues in blocks of eight make 5 blocks, each with a title and 6 rows: 5 * 7 = 35. The
	// size is asserted because the loop indexes the lines directly.
	ASSERT_EQ(lines.size(), 35u);
	for (unsigned b = 0; b < 5; b++) {
		DumpLine h = cut(lines[b * 7]);
		EXPECT_EQ(h.label, "");
		ASSERT_EQ(h.cells.size(), 8u);
		for (unsigned c = 0; c < 8; c++)
			EXPECT_EQ(trim(h.cells[c]), "queue" + std::to_string(b * 8 + c));
		for (unsigned r = 0; r < rows.size(); r++) {
			DumpLine d = cut(lines[b * 7 + 1 + r]);
			EXPECT_EQ(d.label, rows[r]);
			for (const std::string &cell : d.cells)
				EXPECT_EQ(trim(cell), "0");
		}
	}
}

TEST_F(DumpTest, EachQueueInItsOwnColumn)
{
	// The three fields start 1000 apart and grow with the index, so no two of the values written
	// are equal. A swapped row or a shifted column therefore cannot pass by chance.
	for (unsigned i = 0; i < 41; i++)
		q(i).rate = 1000 + i, q(i).q_len = 2000 + i, q(i).q_token = 3000 + i;

	std::vector<std::string> ord = read_dump(kQueueInfo);
	std::vector<std::string> qdma = read_dump(kQdmaInfo);

	// With the counters hidden a block has 4 lines, a title and 3 rows, hence 5 * 4 = 20.
	ASSERT_EQ(ord.size(), 20u);
	for (unsigned b = 0; b < 5; b++)
		for (unsigned c = 0; c < 8; c++) {
			unsigned i = b * 8 + c;
			EXPECT_EQ(trim(cut(ord[b * 4 + 1]).cells[c]), std::to_string(2000 + i));
			EXPECT_EQ(trim(cut(ord[b * 4 + 2]).cells[c]), std::to_string(1000 + i));
			EXPECT_EQ(trim(cut(ord[b * 4 + 3]).cells[c]), std::to_string(3000 + i));
		}
	ASSERT_EQ(qdma.size(), 3u);
	EXPECT_EQ(qdma[1], "  q_len:        2040");
	EXPECT_EQ(qdma[2], "q_token:        3040");
}

namespace {
// The last two fields are the expected numbers of lines in the ordinary and the QDMA dump at this
// level.
struct LevelCount {
	const char *name;
	s32 level;
	size_t ordinary, qdma;
};

void PrintTo(const LevelCount &c, std::ostream *os)
{
	*os << c.name << ": level " << c.level;
}
// The level acts as a switch: any nonzero value, negative ones included, adds the three counter
// rows. That is 5 * 3 = 15 more lines in the ordinary dump (20 to 35) and 3 more in the QDMA dump
// (3 to 6).
const LevelCount kLevels[] = {
	{ "Zero", 0, 20, 3 },	   { "One", 1, 35, 6 },	      { "Three", 3, 35, 6 },
	{ "Negative", -1, 35, 6 }, { "Min", INT_MIN, 35, 6 },
};
class DumpLines
	: public DumpTest
	, public testing::WithParamInterface<LevelCount> {};
} // namespace

TEST_P(DumpLines, CountsFollowTheLevel)
{
	setting("q_info_debug_level") = GetParam().level;

	std::vector<std::string> ord = read_dump(kQueueInfo);
	std::vector<std::string> qdma = read_dump(kQdmaInfo);

	EXPECT_EQ(ord.size(), GetParam().ordinary);
	EXPECT_EQ(qdma.size(), GetParam().qdma);
	for (const std::string &l : qdma)
		EXPECT_NE(trim(l.substr(0, 8)), "rate:") << "no rate row in the QDMA dump";
}

INSTANTIATE_TEST_SUITE_P(Levels, DumpLines, testing::ValuesIn(kLevels),
			 [](const auto &i) { return std::string(i.param.name); });

namespace {
// The fields are filled as unsigned values but shown as signed 32-bit numbers, so the expected
// text is kept beside the value.
struct Extreme {
	const char *name;
	u32 value;
	const char *shown;
};

void PrintTo(const Extreme &c, std::ostream *os)
{
	*os << c.name << ": " << c.value << " shown as " << quoted(c.shown);
}
// -2147483648 is the longest text a 32-bit value can give, 11 characters. In a 12-wide column it
// leaves exactly one blank, which makes it the tightest case for the layout.
const Extreme kExtremes[] = {
	{ "Zero", 0, "0" },
	{ "IntMax", 0x7FFFFFFFu, "2147483647" },
	{ "IntMin", 0x80000000u, "-2147483648" },
	{ "UintMax", 0xFFFFFFFFu, "-1" },
};
class DumpWidths
	: public DumpTest
	, public testing::WithParamInterface<Extreme> {};
} // namespace

// Every value column keeps a leading blank, so every line has its width.
TEST_P(DumpWidths, LinesKeepTheirWidth)
{
	fill_all(GetParam().value);
	setting("q_info_debug_level") = 1;

	std::vector<std::string> ord = read_dump(kQueueInfo);
	std::vector<std::string> qdma = read_dump(kQdmaInfo);

	ASSERT_EQ(ord.size(), 35u);
	ASSERT_EQ(qdma.size(), 6u);
	for (const auto *lines : { &ord, &qdma }) {
		// 8 + 8 * 12 = 104 for eight columns, and 8 + 12 = 20 for the single QDMA column.
		const size_t width = lines == &ord ? 104 : 20;
		for (size_t n = 0; n < lines->size(); n++) {
			const std::string &l = (*lines)[n];
			ASSERT_EQ(l.size(), width) << "line " << n << ": '" << l << "'";
			if (n % 7 == 0)
				continue; // header
			for (const std::string &cell : cut(l).cells) {
				EXPECT_EQ(cell[0], ' ');
				EXPECT_EQ(trim(cell), GetParam().shown);
			}
		}
	}
}

INSTANTIATE_TEST_SUITE_P(Values, DumpWidths, testing::ValuesIn(kExtremes),
			 [](const auto &i) { return std::string(i.param.name); });

TEST_F(DumpTest, ReadingTwicePrintsTwiceAndChangesNothing)
{
	// With nonzero values everywhere, a read that cleared a counter would show both in the second
	// dump and in the final state.
	fill_all(77);
	setting("q_info_debug_level") = 2;
	const ModuleState before = state();

	std::vector<std::string> first = read_dump(kQueueInfo);
	std::vector<std::string> again = read_dump(kQueueInfo);
	// The log is empty here, since read_dump cleared it. Two QDMA dumps of 6 lines each then add
	// up to the 12 lines checked below.
	host::proc_read(kQdmaInfo);
	host::proc_read(kQdmaInfo);
	std::vector<std::string> qdma = log_lines(host::klog_read());

	EXPECT_EQ(first, again);
	EXPECT_EQ(qdma.size(), 12u);
	EXPECT_TRUE(state() == before);
}

TEST_F(DumpTest, CountersHiddenAtLevelZeroReappearWithTheirValues)
{
	q(5).q_in = 11, q(5).q_out = 7, q(5).q_drop = 3;

	// The level is changed through its proc file, so the test also shows that a write takes effect
	// on the next read. The result is the number of bytes written, 2 for a digit and its newline.
	ASSERT_EQ(host::proc_write(kDebug, "0\n"), 2);
	std::vector<std::string> hidden = read_dump(kQueueInfo);
	ASSERT_EQ(host::proc_write(kDebug, "1\n"), 2);
	std::vector<std::string> shown = read_dump(kQueueInfo);

	EXPECT_EQ(hidden.size(), 20u);
	ASSERT_EQ(shown.size(), 35u);
	EXPECT_EQ(trim(cut(shown[3]).cells[5]), "11");
	EXPECT_EQ(trim(cut(shown[4]).cells[5]), "7");
	EXPECT_EQ(trim(cut(shown[5]).cells[5]), "3");
}
