// The arguments of this process, the program name first: argv on POSIX; on
// Windows the raw command line, split by the original platform's rules.
#pragma once

#include <string>
#include <vector>

namespace sw::plat {

std::vector<std::string> processArguments(int argc, const char* const* argv);

} // namespace sw::plat
