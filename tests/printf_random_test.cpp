// Differential test against the platform's formatter on random well-formed formats.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture.hpp"
#include "printf_impl.hpp"

// generate builds two formats side by side, differing only in widths, along with the arguments
// they share. dispatch turns the argument list into typed parameters one by one, and compare
// passes them both to zk_dprintf and to vsnprintf. check then requires the same bytes and the same
// count.
enum class Kind { Int, Unsigned, Char, String, Pointer, Percent };

struct Spec {
	Kind kind;
	char conv;
	long long value;
	std::string text;
};

struct Generated {
	std::string ours;
	std::string reference;
	std::vector<Spec> specs;
};

// n is the reference's count and want its oversized buffer. Cutting by count rather than at the
// first zero byte keeps the zeros that "%c" can produce; a negative n is cut to nothing instead of
// becoming a huge size.
static void check(const Generated &g, const Output &out, std::string want, int n)
{
	EXPECT_GE(n, 0) << "the reference failed on " << printable(g.reference);
	want.resize(n < 0 ? 0 : static_cast<size_t>(n));
	EXPECT_EQ(printable(out.bytes), printable(want)) << "format " << printable(g.ours);
	EXPECT_EQ(out.ret, n) << "format " << printable(g.ours);
}

static int reference(char *buf, size_t size, const char *format, ...)
{
	va_list ap;
	va_start(ap, format);
	int n = vsnprintf(buf, size, format, ap);
	va_end(ap);
	return n;
}

// Kept thin: it is instantiated for every combination of argument types.
template <typename... A>
static void compare(const Generated &g, A... args)
{
	Output out = capture([&](int fd) { return zk_dprintf(fd, g.ours.c_str(), args...); });
	std::string want(4096, '\0');
	int n = reference(want.data(), want.size(), g.reference.c_str(), args...);
	check(g, out, std::move(want), n);
}

// At most three arguments: the variadic call needs their types at compile time.
template <typename... A>
static void dispatch(const Generated &g, size_t i, A... args)
{
	// Percent entries stand in the list but consume no argument, so they are stepped over.
	while (i < g.specs.size() && g.specs[i].kind == Kind::Percent)
		i++;
	// Whatever follows the third argument can only be Percent, because generate allows no fourth,
	// so the rest of the list needs no look.
	if constexpr (sizeof...(A) == 3) {
		compare(g, args...);
	} else {
		if (i == g.specs.size())
			return compare(g, args...);
		const Spec &s = g.specs[i];
		switch (s.kind) {
		case Kind::Int:
		case Kind::Char:
			return dispatch(g, i + 1, args..., static_cast<int>(s.value));
		case Kind::Unsigned:
			return dispatch(g, i + 1, args..., static_cast<unsigned int>(s.value));
		case Kind::String:
			return dispatch(g, i + 1, args..., s.text.c_str());
		case Kind::Pointer:
			return dispatch(g, i + 1, args..., reinterpret_cast<void *>(static_cast<uintptr_t>(s.value)));
		// Not reached, as the loop above has skipped these.
		case Kind::Percent:
			break;
		}
	}
}

static Generated generate(std::mt19937_64 &rng)
{
	auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
	auto plain = [&] {
		std::string s;
		for (size_t n = pick(4); n > 0; n--) {
			char c = static_cast<char>(0x20 + pick(0x7f - 0x20));
			// A "%" in plain text would start a conversion with no matching entry in specs, so it
			// is replaced.
			s += c == '%' ? '#' : c;
		}
		if (pick(8) == 0)
			s += "\xc3\xa9";
		return s;
	};
	auto number = [&]() -> long long {
		switch (pick(4)) {
		case 0: return static_cast<long long>(pick(10));
		case 1: return static_cast<int>(rng());
		// The two ends of the int range are picked on purpose, since random values would hardly
		// ever hit them.
		case 2: return pick(2) ? INT_MIN : INT_MAX;
		default: return -static_cast<long long>(pick(1000));
		}
	};
	Generated g;
	int with_argument = 0;
	for (size_t n = pick(6); n > 0; n--) {
		std::string text = plain();
		g.ours += text;
		g.reference += text;
		static const char convs[] = "diuxXcsp%";
		// The size less one leaves out the terminator, so the nine letters are equally likely.
		char conv = convs[pick(sizeof convs - 1)];
		// With three arguments already placed, a further conversion is turned into "%", which
		// needs none.
		if (conv != '%' && with_argument == 3)
			conv = '%';
		Spec s{Kind::Percent, conv, 0, ""};
		switch (conv) {
		case 'd': case 'i': s.kind = Kind::Int; s.value = number(); break;
		case 'u': case 'x': case 'X': s.kind = Kind::Unsigned; s.value = number(); break;
		case 'c': s.kind = Kind::Char; s.value = static_cast<long long>(pick(256)); break;
		case 's': s.kind = Kind::String; s.text = plain(); break;
		case 'p': s.kind = Kind::Pointer; s.value = pick(4) ? static_cast<long long>(rng()) : 0; break;
		}
		with_argument += s.kind != Kind::Percent;
		// The width goes into our format only: "%42d" is compared with a plain "%d", because
		// zk_dprintf ignores widths where the platform would pad.
		std::string width = pick(2) ? std::to_string(pick(100)) : "";
		g.ours += "%" + width + conv;
		g.reference += std::string("%") + conv;
		g.specs.push_back(s);
	}
	std::string tail = plain();
	g.ours += tail;
	g.reference += tail;
	return g;
}

TEST(Format, AgreesWithSnprintfOnRandomFormats)
{
	// The fixed seed yields the same sequence of formats on each run, so a failure can be
	// reproduced.
	std::mt19937_64 rng(20261222);
	for (int round = 0; round < 3000; round++) {
		Generated g = generate(rng);
		dispatch(g, 0);
		if (HasFailure())
			break;
	}
}
