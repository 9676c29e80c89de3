// splicewright-cli: the program's job without windows, for scripts, servers
// and build pipelines. Changed files (or, with --diff, a diff of them) go to
// standard output; log lines and the summary (with --verbose), a progress
// line on a terminal, messages and errors go to standard error. SIGINT,
// SIGTERM and SIGHUP end the run after the page in hand.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace sw::cli {

// A run stopped by a signal exits with 128 + the signal's number.
enum ExitCode { kExitOk = 0, kExitProblem = 1, kExitUsage = 2 };

// args excludes the program name. Reads standard input only for
// --files-from=-; never writes the settings.
int run(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

} // namespace sw::cli
