// The formatter: each conversion, plain text, failed writes, bases.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture.hpp"
#include "printf_impl.hpp"

// Most checks are table rows holding a function that makes one call on a given descriptor, plus
// what it should yield. The Format rows run under capture and are compared by bytes and by result;
// the FailedWrite rows run on descriptor -1, where only the result can be seen. Separate tests
// cover standard output, which needs descriptor 1 redirected, and the functions that print in a
// base given by its digits.
struct FormatCase {
	const char *name;
	int (*run)(int);
	std::string bytes;
	int ret;
};

// GoogleTest finds this by argument-dependent lookup and shows the row's name instead of a dump of
// its bytes.
static void PrintTo(const FormatCase &c, std::ostream *os)
{
	*os << c.name;
}

class Format : public testing::TestWithParam<FormatCase> {};

// Both sides go through printable, so that they are compared in the same form. The expected bytes
// are a std::string because the "c_zero_byte" row contains a zero.
TEST_P(Format, WritesAndCounts)
{
	const FormatCase &c = GetParam();
	Output out = capture(c.run);
	EXPECT_EQ(printable(out.bytes), printable(c.bytes));
	EXPECT_EQ(out.ret, c.ret);
}

static char a_str[] = "a", bc_str[] = "bc", empty_str[] = "";
// Each table ends with a null pointer. none has nothing before it and prints nothing, while
// one_empty holds an empty string and prints one newline.
static char *a_bc[] = {a_str, bc_str, nullptr};
static char *none[] = {nullptr};
static char *one_empty[] = {empty_str, nullptr};

// An error does not take back what was written: "100%" leaves "100" but returns -1. Digits running
// to the end are no error: "ab%12" returns 2. Text that merely looks like a specification takes no
// argument, so in "%-5d|%d" with 5 and 6 the real "%d" prints the 5, and the count is 5 + 1 = 6.
static const FormatCase format_cases[] = {
	FormatCase{"width_ignored", [](int fd) { return zk_dprintf(fd, "%5d", 17); }, "17", 2},
	FormatCase{"minus_is_text_and_takes_no_argument", [](int fd) { return zk_dprintf(fd, "%-5d|%d", 5, 6); }, "%-5d|5", 6},
	FormatCase{"unknown_conversion_is_text", [](int fd) { return zk_dprintf(fd, "%q"); }, "%q", 2},
	FormatCase{"percent", [](int fd) { return zk_dprintf(fd, "%%"); }, "%", 1},
	FormatCase{"percent_with_width", [](int fd) { return zk_dprintf(fd, "%5%"); }, "%", 1},
	FormatCase{"percent_then_text", [](int fd) { return zk_dprintf(fd, "%%d"); }, "%d", 2},
	FormatCase{"trailing_percent", [](int fd) { return zk_dprintf(fd, "100%"); }, "100", -1},
	FormatCase{"lone_percent", [](int fd) { return zk_dprintf(fd, "%"); }, "", -1},
	FormatCase{"three_percents", [](int fd) { return zk_dprintf(fd, "%%%"); }, "%", -1},
	FormatCase{"trailing_percent_after_conversion", [](int fd) { return zk_dprintf(fd, "%d%", 5); }, "5", -1},
	FormatCase{"empty", [](int fd) { return zk_dprintf(fd, ""); }, "", 0},
	FormatCase{"null_format", [](int fd) { return zk_dprintf(fd, nullptr); }, "", -1},
	FormatCase{"percent_zero_at_end", [](int fd) { return zk_dprintf(fd, "%0"); }, "", 0},
	FormatCase{"digits_to_the_end", [](int fd) { return zk_dprintf(fd, "ab%12"); }, "ab", 2},
	FormatCase{"length_modifier_is_text", [](int fd) { return zk_dprintf(fd, "%ld%d", 5, 6); }, "%ld5", 4},
	FormatCase{"percent_minus_then_spec", [](int fd) { return zk_dprintf(fd, "%-%d", 5); }, "%-5", 3},
	FormatCase{"int_min", [](int fd) { return zk_dprintf(fd, "%d", INT_MIN); }, "-2147483648", 11},
	FormatCase{"i_negative", [](int fd) { return zk_dprintf(fd, "%i", -42); }, "-42", 3},
	FormatCase{"d_zero", [](int fd) { return zk_dprintf(fd, "%d", 0); }, "0", 1},
	FormatCase{"u_minus_one", [](int fd) { return zk_dprintf(fd, "%u", -1); }, "4294967295", 10},
	FormatCase{"x", [](int fd) { return zk_dprintf(fd, "%x", 255); }, "ff", 2},
	FormatCase{"upper_x", [](int fd) { return zk_dprintf(fd, "%X", 255); }, "FF", 2},
	FormatCase{"x_zero", [](int fd) { return zk_dprintf(fd, "%x", 0); }, "0", 1},
	FormatCase{"upper_x_large", [](int fd) { return zk_dprintf(fd, "%X", 0xDEADBEEFu); }, "DEADBEEF", 8},
	FormatCase{"p_null", [](int fd) { return zk_dprintf(fd, "%p", nullptr); }, "(nil)", 5},
	FormatCase{"p_small", [](int fd) { return zk_dprintf(fd, "%p", reinterpret_cast<void *>(0x1f)); }, "0x1f", 4},
	FormatCase{"p_largest", [](int fd) { return zk_dprintf(fd, "%p", reinterpret_cast<void *>(UINTPTR_MAX)); }, "0xffffffffffffffff", 18},
	FormatCase{"s_null", [](int fd) { return zk_dprintf(fd, "%s", nullptr); }, "(null)", 6},
	FormatCase{"s_empty", [](int fd) { return zk_dprintf(fd, "[%s]", ""); }, "[]", 2},
	FormatCase{"s_high_bytes", [](int fd) { return zk_dprintf(fd, "%s", "\xc3\xa9t\xc3\xa9"); }, "\xc3\xa9t\xc3\xa9", 5},
	FormatCase{"strtab", [](int fd) { return zk_dprintf(fd, "%S", a_bc); }, "a\nbc\n", 5},
	FormatCase{"strtab_empty", [](int fd) { return zk_dprintf(fd, "%S", none); }, "", 0},
	FormatCase{"strtab_one_empty_string", [](int fd) { return zk_dprintf(fd, "%S", one_empty); }, "\n", 1},
	FormatCase{"strtab_null_array", [](int fd) { return zk_dprintf(fd, "%S|", nullptr); }, "|", 1},
	FormatCase{"c_zero_byte", [](int fd) { return zk_dprintf(fd, "%c", 0); }, std::string("\0", 1), 1},
	FormatCase{"c_low_byte", [](int fd) { return zk_dprintf(fd, "%c", 0x141); }, "A", 1},
	FormatCase{"c_with_width", [](int fd) { return zk_dprintf(fd, "%12345c", 'z'); }, "z", 1},
	FormatCase{"one_list_for_all_layers",
		[](int fd) { return zk_dprintf(fd, "%d-%s-%c-%x-%u-%%-%X", 7, "mid", 'q', 16, 3u, 10); },
		"7-mid-q-10-3-%-A", 16},
};

INSTANTIATE_TEST_SUITE_P(Table, Format, testing::ValuesIn(format_cases));

TEST(Printf, WritesToStandardOutput)
{
	// Text still buffered in stdout would otherwise be flushed into the captured output once
	// descriptor 1 is redirected.
	fflush(stdout);
	int saved = dup(1);
	Output out = capture([](int fd) {
		// The redirection outlives this function and lasts until the saved descriptor is put back.
		dup2(fd, 1);
		return zk_printf("PID: %d\n", 4242);
	});
	int null_ret = zk_printf(nullptr);
	// Restored before the expectations, so that their failure messages reach the real standard
	// output.
	dup2(saved, 1);
	close(saved);
	EXPECT_EQ(out.bytes, "PID: 4242\n");
	EXPECT_EQ(out.ret, 10);
	EXPECT_EQ(null_ret, -1);
}

// Only the writes whose result is counted can turn a bad descriptor into -1.
struct FailedWriteCase {
	const char *name;
	int (*run)(int);
	int ret;
};

static void PrintTo(const FailedWriteCase &c, std::ostream *os)
{
	*os << c.name;
}

class FailedWrite : public testing::TestWithParam<FailedWriteCase> {};

TEST_P(FailedWrite, Counts)
{
	EXPECT_EQ(GetParam().run(-1), GetParam().ret);
}

// Plain text, digits and strings count their length even when nothing is written; a failed minus
// counts -1. So -15 gives -1 + 2 = 1 and INT_MIN gives -1 + 10 = 9, but -5 would give 0 and is
// reported as -1. In "ab%c" the two text bytes do not make up for the failed character.
static const FailedWriteCase failed_write_cases[] = {
	FailedWriteCase{"c", [](int fd) { return zk_dprintf(fd, "%c", 'a'); }, -1},
	FailedWriteCase{"c_after_text", [](int fd) { return zk_dprintf(fd, "ab%c", 'a'); }, -1},
	FailedWriteCase{"percent", [](int fd) { return zk_dprintf(fd, "%%"); }, -1},
	FailedWriteCase{"negative_one_digit", [](int fd) { return zk_dprintf(fd, "%d", -5); }, -1},
	FailedWriteCase{"negative_two_digits", [](int fd) { return zk_dprintf(fd, "%d", -15); }, 1},
	FailedWriteCase{"int_min", [](int fd) { return zk_dprintf(fd, "%i", INT_MIN); }, 9},
	FailedWriteCase{"positive", [](int fd) { return zk_dprintf(fd, "%d", 5); }, 1},
	FailedWriteCase{"string", [](int fd) { return zk_dprintf(fd, "%s", "abc"); }, 3},
	FailedWriteCase{"text", [](int fd) { return zk_dprintf(fd, "hello"); }, 5},
	FailedWriteCase{"nil", [](int fd) { return zk_dprintf(fd, "%p", nullptr); }, 5},
	FailedWriteCase{"pointer", [](int fd) { return zk_dprintf(fd, "%p", reinterpret_cast<void *>(0xabc)); }, 5},
	FailedWriteCase{"strtab", [](int fd) { return zk_dprintf(fd, "%S", a_bc); }, 5},
};

INSTANTIATE_TEST_SUITE_P(Table, FailedWrite, testing::ValuesIn(failed_write_cases));

// A base needs at least two digits, all different: "0" is too short, and "0120", "abca" and "00"
// repeat one.
TEST(Base, InvalidBasesWriteNothing)
{
	const char *bases[] = {nullptr, "", "0", "0120", "abca", "00"};
	for (const char *base : bases) {
		Output out = capture([&](int fd) { return zk_dprintul_base(fd, 5, base); });
		// The fallback text is there because a null pointer must not be streamed as a string.
		EXPECT_EQ(out.ret, -1) << (base ? base : "null");
		EXPECT_EQ(out.bytes, "") << (base ? base : "null");
	}
	// With a null base even the signed function writes no minus, unlike with a base that repeats a
	// digit.
	Output null_signed = capture([](int fd) { return zk_dprintl_base(fd, -5, nullptr); });
	EXPECT_EQ(null_signed.ret, -1);
	EXPECT_EQ(null_signed.bytes, "");
}

// The value is negative and the base repeats "0": the sign is already out when the call returns
// -1.
TEST(Base, MinusSignComesBeforeTheBaseCheck)
{
	Output out = capture([](int fd) { return zk_dprintl_base(fd, -5, "0120"); });
	EXPECT_EQ(out.ret, -1);
	EXPECT_EQ(out.bytes, "-");
}

// The length of the base string is the radix and its characters are the digits, so 5 in "01" is 4
// + 1, or "101". Zero still prints one digit, the first of the base. The largest value in base two
// needs 64 digits, the longest output an unsigned 64-bit number can have.
TEST(Base, DigitsMostSignificantFirst)
{
	struct {
		unsigned long long n;
		const char *base;
		std::string bytes;
	} cases[] = {
		{5, "01", "101"},
		{0, "ab", "a"},
		{ULLONG_MAX, "01", std::string(64, '1')},
		{ULLONG_MAX, "0123456789", "18446744073709551615"},
		{35, "0123456789abcdefghijklmnopqrstuvwxyz", "z"},
		{36, "0123456789abcdefghijklmnopqrstuvwxyz", "10"},
	};
	for (auto &c : cases) {
		Output out = capture([&](int fd) { return zk_dprintul_base(fd, c.n, c.base); });
		EXPECT_EQ(out.bytes, c.bytes);
		EXPECT_EQ(out.ret, static_cast<int>(c.bytes.size()));
	}
	// LLONG_MIN has no positive counterpart in its own type, so a plain negation would overflow.
	// The result is 19 digits plus the sign.
	Output most_negative = capture([](int fd) { return zk_dprintl_base(fd, LLONG_MIN, "0123456789"); });
	EXPECT_EQ(most_negative.bytes, "-9223372036854775808");
	EXPECT_EQ(most_negative.ret, 20);
}
