/*
 * Splits the raw ANSI command line itself; the count and array passed in go unused.
 */
#include "os/arguments.h"

#include <windows.h>

#include "compat/cmdline.h"

namespace sw::plat {

std::vector<std::string> processArguments(int, const char* const*)
{
    return splitCommandLine(GetCommandLineA());
}

} // namespace sw::plat
