// zk_isnum and zk_atoi against strtol.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "libzkx.hpp"

// Treats the input up to its first zero byte as text and derives the expected results of both
// functions from strtol. The strict check adds its own test of the text's shape, because strtol
// accepts leading spaces and trailing junk. Any disagreement prints the text and aborts.
static bool is_space(char c)
{
	return c == ' ' || (c >= '\t' && c <= '\r');
}

static bool is_digit(char c)
{
	return c >= '0' && c <= '9';
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string text(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), size));

	// A decimal int: one optional sign, then digits only, in range.
	size_t i = text[0] == '-' || text[0] == '+';
	// A lone sign or an empty text has no digits and fails here.
	bool shape = i < text.size();
	for (size_t k = i; k < text.size(); k++)
		shape = shape && is_digit(text[k]);
	// strtol sets errno only on failure, so an old ERANGE would otherwise linger.
	errno = 0;
	long value = shape ? strtol(text.c_str(), nullptr, 10) : 0;
	int want_isnum = shape && errno != ERANGE && value >= INT_MIN && value <= INT_MAX;
	std::string copy = text;
	if (zk_isnum(copy.data()) != want_isnum) {
		fprintf(stderr, "zk_isnum(\"%s\") != %d\n", text.c_str(), want_isnum);
		abort();
	}

	// zk_atoi reads what strtol reads, wrapping to 32 bits where strtol saturates.
	errno = 0;
	char *end;
	long parsed = strtol(text.c_str(), &end, 10);
	unsigned want;
	if (errno != ERANGE) {
		want = static_cast<unsigned>(parsed);
	} else {
		size_t k = 0;
		while (is_space(text[k]))
			k++;
		bool negative = text[k] == '-';
		k += text[k] == '-' || text[k] == '+';
		// Unsigned arithmetic wraps modulo 2^32, so 18446744073709551617 ends as 1, and with a
		// minus sign as -1.
		unsigned magnitude = 0;
		for (; is_digit(text[k]); k++)
			magnitude = magnitude * 10 + static_cast<unsigned>(text[k] - '0');
		want = negative ? 0 - magnitude : magnitude;
	}
	if (zk_atoi(text.c_str()) != static_cast<int>(want)) {
		fprintf(stderr, "zk_atoi(\"%s\") = %d, want %d\n", text.c_str(), zk_atoi(text.c_str()),
			static_cast<int>(want));
		abort();
	}
	return 0;
}
