// The standard streams of the command-line tool.
#pragma once

namespace sw::plat {

// Puts standard output and standard error in binary mode, so that the tool's
// lines end in exactly the bytes it writes; Windows would otherwise turn
// every LF into CR LF. Nothing to do on POSIX.
void useBinaryStandardStreams();

} // namespace sw::plat
