// The formatter against a model of its grammar: conversions rendered by the
// platform's snprintf where the two agree, malformed formats by the rules,
// and failed writes on a bad descriptor by the counting rules.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "libzkx.hpp"

namespace {

// Each input is split at its first zero byte into a format and the raw bytes its arguments are
// drawn from. parse turns the format into tokens, and the fuzz entry point walks them twice: once
// to draw arguments, once to predict the output and both results. dispatch then unpacks the
// arguments into a real variadic call, made first on an in-memory file whose contents are read
// back, then on descriptor -1. A mismatch ends in fail, which aborts so that the fuzzer keeps the
// input.
struct Token {
	char conv; // 0: one byte of plain text
	size_t at;
};

struct Parsed {
	std::vector<Token> tokens;
	bool bad_end = false; // a lone "%" where a specification would begin
};

// The zero check is needed because strchr also finds the terminator of its own string.
bool is_conv(char c)
{
	return c != '\0' && strchr("cspdiuxX%S", c) != nullptr;
}

bool takes_argument(char c)
{
	return c != 0 && c != '%';
}

// Digits after "%" are skipped, so "%5d%" yields one 'd' token at offset 0 and then sets bad_end.
// "ab%12" yields only the two text bytes, and bad_end stays false.
Parsed parse(const std::string &f)
{
	Parsed p;
	for (size_t i = 0; i < f.size();) {
		if (f[i] != '%') {
			p.tokens.push_back({0, i++});
			continue;
		}
		if (i + 1 == f.size()) {
			p.bad_end = true;
			break;
		}
		size_t j = i + 1;
		while (j < f.size() && f[j] >= '0' && f[j] <= '9')
			j++;
		if (j == f.size())
			break; // digits to the end: a specification that writes nothing
		if (is_conv(f[j])) {
			p.tokens.push_back({f[j], i});
			i = j + 1;
		} else {
			// Only the "%" itself becomes text, and scanning resumes at the very next byte: "%-%d"
			// gives '%', '-' and then a real 'd' conversion.
			p.tokens.push_back({0, i++});
		}
	}
	return p;
}

struct Arg {
	char conv;
	long long value;
	const char *str;
	char **tab;
};

// s_pct holds a specification of its own, so a formatter that interpreted its string arguments
// would be caught.
char s_a[] = "a", s_utf8[] = "\xc3\xa9t\xc3\xa9", s_empty[] = "", s_pct[] = "100%d";
char *tab_two[] = {s_a, s_utf8, nullptr}, *tab_empty_string[] = {s_empty, nullptr}, *tab_none[] = {nullptr};
const char *strings[] = {nullptr, s_a, s_utf8, s_empty, s_pct};
char **tabs[] = {nullptr, tab_two, tab_empty_string, tab_none};

// The specification is rebuilt from the conversion letter alone, which drops any width. A null
// table and an empty one both render as nothing, while an empty string in a table still gives a
// newline.
std::string render(const Arg &a)
{
	char buf[64];
	const char spec[] = {'%', a.conv, '\0'};
	switch (a.conv) {
	case 'd':
	case 'i':
		snprintf(buf, sizeof buf, spec, static_cast<int>(a.value));
		return buf;
	case 'u':
	case 'x':
	case 'X':
		snprintf(buf, sizeof buf, spec, static_cast<unsigned>(a.value));
		return buf;
	case 'c':
		return std::string(1, static_cast<char>(a.value));
	case 'p':
		// glibc writes "(nil)" for a null pointer too.
		snprintf(buf, sizeof buf, "%p", reinterpret_cast<void *>(static_cast<uintptr_t>(a.value)));
		return buf;
	case 's':
		return a.str == nullptr ? "(null)" : a.str;
	case 'S': {
		std::string out;
		for (char **t = a.tab; t != nullptr && *t != nullptr; t++)
			out += std::string(*t) + "\n";
		return out;
	}
	default:
		return "%";
	}
}

// The variadic call needs the argument types at compile time: at most three.
template <typename... A>
int dispatch(int fd, const char *format, const std::vector<Arg> &args, size_t i, A... values)
{
	// This bound ends the compile-time recursion. With five argument types and up to three
	// arguments there are 1 + 5 + 25 + 125 = 156 instances.
	if constexpr (sizeof...(A) < 3) {
		if (i < args.size()) {
			const Arg &a = args[i];
			switch (a.conv) {
			case 'd': case 'i': case 'c':
				return dispatch(fd, format, args, i + 1, values..., static_cast<int>(a.value));
			case 'u': case 'x': case 'X':
				return dispatch(fd, format, args, i + 1, values..., static_cast<unsigned>(a.value));
			case 'p':
				return dispatch(fd, format, args, i + 1, values...,
					reinterpret_cast<void *>(static_cast<uintptr_t>(a.value)));
			case 's':
				return dispatch(fd, format, args, i + 1, values..., a.str);
			default:
				return dispatch(fd, format, args, i + 1, values..., a.tab);
			}
		}
	}
	return zk_dprintf(fd, format, values...);
}

// Reads big-endian and advances the caller's pointer and size. When the input runs short the value
// is built from what is left: 01 02 with four bytes asked for gives 258, and no bytes give 0.
long long take(const uint8_t *&data, size_t &size, size_t bytes)
{
	unsigned long long v = 0;
	for (size_t k = 0; k < bytes && size > 0; k++, size--)
		v = v << 8 | *data++;
	return static_cast<long long>(v);
}

[[noreturn]] void fail(const std::string &format, const char *what, long long got, long long want)
{
	fprintf(stderr, "format \"%s\": %s: got %lld, want %lld\n", format.c_str(), what, got, want);
	abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static int fd = memfd_create("fuzz", 0);
	size_t flen = strnlen(reinterpret_cast<const char *>(data), size);
	std::string format(reinterpret_cast<const char *>(data), flen);
	// The separator is skipped only if there is one; without a zero byte the format takes the
	// whole input.
	data += flen < size ? flen + 1 : flen;
	size -= flen < size ? flen + 1 : flen;

	Parsed p = parse(format);
	std::vector<Arg> args;
	for (const Token &t : p.tokens) {
		if (!takes_argument(t.conv))
			continue;
		// A fourth argument would not fit dispatch, so the format is cut just before it and parsed
		// again, which also recomputes bad_end. The cut must come first, since t points into the
		// tokens being replaced, and the loop must end at once for the same reason.
		if (args.size() == 3) {
			format.resize(t.at);
			p = parse(format);
			break;
		}
		Arg a{t.conv, 0, nullptr, nullptr};
		switch (t.conv) {
		case 's': a.str = strings[take(data, size, 1) % 5]; break;
		case 'S': a.tab = tabs[take(data, size, 1) % 4]; break;
		case 'p': a.value = take(data, size, 8); break;
		default: a.value = static_cast<int>(take(data, size, 4)); break;
		}
		args.push_back(a);
	}

	std::string want;
	long long want_bad_fd = 0;
	bool bad_fd_fails = p.bad_end;
	size_t next = 0;
	for (const Token &t : p.tokens) {
		if (t.conv == 0) {
			want += format[t.at];
			want_bad_fd++;
			continue;
		}
		std::string r = t.conv == '%' ? "%" : render(args[next++]);
		want += r;
		// Only the writes of "c", "%" and the minus sign count their own result.
		long long counted = static_cast<long long>(r.size());
		// A failed minus adds -1 while each digit still adds 1: "-15" gives 3 - 2 = 1. "-5" gives
		// 0, which counts as a failure.
		if (t.conv == 'c' || t.conv == '%')
			counted = -1;
		else if ((t.conv == 'd' || t.conv == 'i') && r[0] == '-')
			counted = static_cast<long long>(r.size()) - 2 < 1 ? -1 : static_cast<long long>(r.size()) - 2;
		if (counted == -1)
			bad_fd_fails = true;
		want_bad_fd += counted;
	}
	long long want_ret = p.bad_end ? -1 : static_cast<long long>(want.size());

	// The file is shared by all inputs, so the previous output has to be cleared and the offset
	// rewound.
	if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0)
		abort();
	int ret = dispatch(fd, format.c_str(), args, 0);
	// One byte more than expected is requested, so that surplus output shows up as a wrong length.
	std::string got(want.size() + 1, '\0');
	ssize_t n = pread(fd, got.data(), got.size(), 0);
	if (n != static_cast<ssize_t>(want.size()) || got.compare(0, want.size(), want) != 0)
		fail(format, "bytes written (count)", n, static_cast<long long>(want.size()));
	if (ret != want_ret)
		fail(format, "result", ret, want_ret);
	int bad = dispatch(-1, format.c_str(), args, 0);
	if (bad != (bad_fd_fails ? -1 : want_bad_fd))
		fail(format, "result on a bad descriptor", bad, bad_fd_fails ? -1 : want_bad_fd);
	return 0;
}
