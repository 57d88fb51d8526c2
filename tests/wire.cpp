/*
 * Turns a text into the signals that carry it, one start signal and then eight per byte, and makes
 * random texts to send.
 */
#include "wire.hpp"

#include <csignal>

std::vector<int> encode(const std::string &text, int start)
{
	int other = start == SIGUSR1 ? SIGUSR2 : SIGUSR1;
	std::vector<int> sigs{start};
	std::string bytes = text + '\0';
	for (char byte : bytes)
		for (int bit = 7; bit >= 0; bit--)
			sigs.push_back(static_cast<unsigned char>(byte) >> bit & 1 ? start : other);
	return sigs;
}

std::string random_text(std::mt19937 &rng, size_t len, bool newlines)
{
	std::string t(len, '\0');
	for (char &c : t) {
		// Zero is left out because encode ends a text with it.
		do
			c = static_cast<char>(1 + rng() % 255);
		while (!newlines && c == '\n');
	}
	return t;
}
