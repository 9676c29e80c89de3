/*
 * Switches the C runtime's descriptors beneath both output streams.
 */
#include "console.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace sw::plat {

void useBinaryStandardStreams()
{
    // Text already buffered must leave under the old mode.
    std::fflush(stdout);
    std::fflush(stderr);
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
}

} // namespace sw::plat
