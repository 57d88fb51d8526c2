#ifndef WIRE_HPP
#define WIRE_HPP

// Texts and the signal sequences that carry them.
#include <random>
#include <string>
#include <vector>

// A text as its signal sequence: the start signal means 1, the other one 0.
std::vector<int> encode(const std::string &text, int start);

// Random bytes 1..255, without newlines if asked.
std::string random_text(std::mt19937 &rng, size_t len, bool newlines = true);

#endif
