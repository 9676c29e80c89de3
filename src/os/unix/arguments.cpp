/*
 * Copies argv, program name included, into owned strings; a null entry becomes empty.
 */
#include "os/arguments.h"

namespace sw::plat {

std::vector<std::string> processArguments(int argc, const char* const* argv)
{
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i)
        args.emplace_back(argv[i] ? argv[i] : "");
    return args;
}

} // namespace sw::plat
