// The standard streams of the command-line tool.
#pragma once

#include <cstdio>

namespace sw::plat {

// Puts standard output and standard error in binary mode, so that the tool's
// lines end in exactly the bytes it writes; Windows would otherwise turn
// every LF into CR LF. Nothing to do on POSIX.
void useBinaryStandardStreams();

// Whether the stream writes to a terminal (a console on Windows), where a
// self-updating line makes sense; false for a pipe or a file.
bool isTerminal(std::FILE* stream);

} // namespace sw::plat
