#include <cstdio>
#include <string>
#include <vector>

#include "app/cli.h"
#include "compat/cmdline.h"
#include "os/arguments.h"
#include "os/batchsync.h"
#include "os/console.h"

int main(int argc, char** argv)
{
    // On Windows the raw command line is split by the program's own rules,
    // not by the C run-time's.
    const std::vector<std::string> all = sw::plat::processArguments(argc, argv);
    std::vector<std::string> args(all.begin() + (all.empty() ? 0 : 1), all.end());
    sw::plat::useBinaryStandardStreams();
    sw::plat::returnLargeBlocks();
    const int status = sw::cli::run(args, stdout, stderr);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fputs("splicewright: error: could not write to standard output\n", stderr);
        return sw::cli::kExitProblem;
    }
    return status;
}
