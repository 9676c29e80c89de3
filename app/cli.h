// splicewright-cli: the program's job without windows, for scripts, servers
// and build pipelines. Changed files go to standard output, one path a line;
// log lines (with --verbose), messages and errors go to standard error.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace sw::cli {

enum ExitCode { kExitOk = 0, kExitProblem = 1, kExitUsage = 2 };

// args excludes the program name. Never reads standard input, never writes
// the settings.
int run(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

} // namespace sw::cli
