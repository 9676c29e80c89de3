/*
 * POSIX streams need no binary mode; isatty detects a terminal.
 */
#include "os/console.h"

#include <unistd.h>

namespace sw::plat {

void useBinaryStandardStreams() {}

bool isTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

} // namespace sw::plat
