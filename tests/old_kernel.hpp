#ifndef OLD_KERNEL_HPP
#define OLD_KERNEL_HPP

// Which older kernel the suite runs as: ZKX_FAULT_KERNEL lists what it lacks,
// separated by commas. Without pidfds there is neither of the others.
#include <cstdlib>
#include <string>

inline bool kernel_lacks(const std::string &what)
{
	const char *list = getenv("ZKX_FAULT_KERNEL");
	// Built piecewise: g++ 12 at -O3 warns falsely on a chain of +.
	std::string all(1, ','), item(1, ',');
	all += list != nullptr ? list : "";
	all += ',';
	item += what;
	item += ',';
	return all.find(item) != std::string::npos || all.find(",nopidfd,") != std::string::npos;
}

#endif
