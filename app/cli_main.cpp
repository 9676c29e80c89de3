/*
 * Passes the arguments to sw::cli::run and returns its status, unless standard output failed,
 * which a script would otherwise miss.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    const int status = sw::cli::run(args, stdout, stderr);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fputs("splicewright: error: could not write to standard output\n", stderr);
        return sw::cli::kExitProblem;
    }
    return status;
}
