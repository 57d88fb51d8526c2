// The support library: allocation, filling, one-byte output, numbers.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "libzkx.hpp"

// A block just released and filled is handed out again at once by the
// allocator (glibc caches small blocks per thread): zk_calloc must clear it,
// where fresh pages from the kernel would be zero anyway.
TEST(Calloc, ZeroesTheWholeBlock)
{
	for (size_t size : {size_t{24}, size_t{256}, size_t{1024}, size_t{4096}}) {
		void *dirty = malloc(size);
		ASSERT_NE(dirty, nullptr);
		memset(dirty, 0xAB, size);
		free(dirty);
		unsigned char *p = static_cast<unsigned char *>(zk_calloc(size / 4, 4));
		ASSERT_NE(p, nullptr);
		for (size_t i = 0; i < size; i++)
			ASSERT_EQ(p[i], 0) << "byte " << i << " of " << size;
		free(p);
	}
}

TEST(Calloc, OverflowingProductIsRefused)
{
	EXPECT_EQ(zk_calloc(SIZE_MAX / 2 + 1, 2), nullptr);
	EXPECT_EQ(zk_calloc(2, SIZE_MAX), nullptr);
	EXPECT_EQ(zk_calloc(SIZE_MAX, SIZE_MAX), nullptr);
}

// Not refused as an overflow: what comes back is what malloc(0) gives here
// (on glibc a block of its own), and it can be released.
TEST(Calloc, ZeroProductIsHandedToMalloc)
{
	void *plain = malloc(0);
	for (void *zero : {zk_calloc(0, 16), zk_calloc(16, 0)}) {
		EXPECT_EQ(zero == nullptr, plain == nullptr);
		free(zero);
	}
	free(plain);
}

TEST(Memset, StoresTheLowByteFrontToBack)
{
	unsigned char buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
	EXPECT_EQ(zk_memset(buf + 1, 0x141, 5), buf + 1);
	const unsigned char want[8] = {1, 0x41, 0x41, 0x41, 0x41, 0x41, 7, 8};
	EXPECT_EQ(memcmp(buf, want, 8), 0);
	zk_bzero(buf, 7);
	const unsigned char zeroed[8] = {0, 0, 0, 0, 0, 0, 0, 8};
	EXPECT_EQ(memcmp(buf, zeroed, 8), 0);
	zk_memset(buf, 'x', 0);
	EXPECT_EQ(buf[0], 0);
}

TEST(Realloc, FromNullGivesAZeroedBlock)
{
	unsigned char *p = static_cast<unsigned char *>(zk_realloc(nullptr, 0, 1, 4));
	ASSERT_NE(p, nullptr);
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(p[i], 0);
	free(p);
}

TEST(Realloc, KeepsOldElementsAndZeroesTheNewOnes)
{
	int *old = static_cast<int *>(malloc(3 * sizeof(int)));
	old[0] = -1;
	old[1] = 0x12345678;
	old[2] = 7;
	// The old block is released here; the sanitizer build reports it if not.
	int *grown = static_cast<int *>(zk_realloc(old, 3, 4, sizeof(int)));
	ASSERT_NE(grown, nullptr);
	EXPECT_EQ(grown[0], -1);
	EXPECT_EQ(grown[1], 0x12345678);
	EXPECT_EQ(grown[2], 7);
	EXPECT_EQ(grown[3], 0);
	free(grown);
}

TEST(Realloc, FailureLeavesTheOldBlockToTheCaller)
{
	int *old = static_cast<int *>(zk_calloc(2, sizeof(int)));
	ASSERT_NE(old, nullptr);
	old[1] = 42;
	EXPECT_EQ(zk_realloc(old, 2, SIZE_MAX / 2, sizeof(int)), nullptr);
	// A negative element size is sign-extended into a huge one.
	EXPECT_EQ(zk_realloc(old, 2, 3, -4), nullptr);
	EXPECT_EQ(old[1], 42);
	free(old);
}

TEST(PutcharFd, WritesOneByteOrReportsFailure)
{
	int fds[2];
	ASSERT_EQ(pipe(fds), 0);
	EXPECT_EQ(zk_putchar_fd(fds[1], '\0'), 1);
	EXPECT_EQ(zk_putchar_fd(fds[1], static_cast<char>(0xE9)), 1);
	close(fds[1]);
	unsigned char got[4];
	EXPECT_EQ(read(fds[0], got, sizeof got), 2);
	EXPECT_EQ(got[0], 0);
	EXPECT_EQ(got[1], 0xE9);
	close(fds[0]);
	EXPECT_EQ(zk_putchar_fd(-1, 'a'), -1);
	int ro = open("/dev/null", O_RDONLY);
	EXPECT_EQ(zk_putchar_fd(ro, 'a'), -1);
	close(ro);
}

TEST(Isdigit, OnlyTheTenDigits)
{
	for (int c = -1; c < 256; c++)
		EXPECT_EQ(zk_isdigit(c), c >= 0x30 && c <= 0x39) << c;
}

struct AtoiCase {
	const char *text;
	int want;
};

static void PrintTo(const AtoiCase &c, std::ostream *os)
{
	*os << testing::PrintToString(std::string(c.text));
}

class Atoi : public testing::TestWithParam<AtoiCase> {};

TEST_P(Atoi, Value)
{
	EXPECT_EQ(zk_atoi(GetParam().text), GetParam().want) << '"' << GetParam().text << '"';
}

INSTANTIATE_TEST_SUITE_P(Table, Atoi, testing::Values(
	AtoiCase{"  \t-0017xyz", -17},
	AtoiCase{"+-5", 0},
	AtoiCase{"--5", 0},
	AtoiCase{"2147483647", INT_MAX},
	AtoiCase{"2147483648", INT_MIN},
	AtoiCase{"-2147483648", INT_MIN},
	AtoiCase{"4294967297", 1},
	AtoiCase{"\n\v\f\r 42", 42},
	AtoiCase{"+1234", 1234},
	AtoiCase{"12a4", 12},
	AtoiCase{"", 0},
	AtoiCase{"abc", 0},
	AtoiCase{"- 1", 0},
	AtoiCase{"\x85" "1", 0}));

struct IsnumCase {
	const char *text;
	int want;
};

static void PrintTo(const IsnumCase &c, std::ostream *os)
{
	*os << testing::PrintToString(std::string(c.text));
}

class Isnum : public testing::TestWithParam<IsnumCase> {};

TEST_P(Isnum, Verdict)
{
	std::string text = GetParam().text;
	EXPECT_EQ(zk_isnum(text.data()), GetParam().want) << '"' << text << '"';
}

INSTANTIATE_TEST_SUITE_P(Table, Isnum, testing::Values(
	IsnumCase{"-2147483648", 1},
	IsnumCase{"2147483647", 1},
	IsnumCase{"007", 1},
	IsnumCase{"+1234", 1},
	IsnumCase{"0", 1},
	IsnumCase{"-0", 1},
	IsnumCase{"2147483648", 0},
	IsnumCase{"+2147483648", 0},
	IsnumCase{"-2147483649", 0},
	IsnumCase{"99999999999999999999999", 0},
	IsnumCase{"-", 0},
	IsnumCase{"+", 0},
	IsnumCase{"", 0},
	IsnumCase{" 7", 0},
	IsnumCase{"7 ", 0},
	IsnumCase{"12a4", 0},
	IsnumCase{"+-5", 0},
	IsnumCase{"--5", 0},
	IsnumCase{"0x10", 0},
	IsnumCase{"1\xff", 0}));
