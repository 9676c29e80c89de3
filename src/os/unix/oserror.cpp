#include "os/oserror.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace sw::plat {

namespace {

// The errno values with a code of the table; 0 for the others.
int mappedCode(int osError)
{
    switch (osError) {
    case ENOENT:
        return 2;
    case ENOTDIR:
    case ENAMETOOLONG:
    case EINVAL:
        return 3;
    case EMFILE:
    case ENFILE:
        return 4;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case EWOULDBLOCK: // a lock held by another program
        return 5;
    case ENOSPC:
    case EDQUOT:
        return 101;
    default:
        return 0;
    }
}

// strerror_r comes in two forms: GNU's returns the text, which may or may
// not be in the buffer; XSI's returns a status and always fills the buffer
// (with "Unknown error N" too).
[[maybe_unused]] const char* strerrorResult(const char* text, const char*) { return text; }
[[maybe_unused]] const char* strerrorResult(int, const char* buffer) { return buffer; }

} // namespace

int ioErrorCodeFromOs(int osError)
{
    const int code = mappedCode(osError);
    return code != 0 ? code : osError;
}

EInOutError ioErrorFromOs(int osError)
{
    const int code = mappedCode(osError);
    if (code != 0)
        return EInOutError(code);
    return EInOutError(osError, "I/O error " + std::to_string(osError));
}

bool heldElsewhere(int osError) { return osError == EWOULDBLOCK; }

int lastOsError() { return errno; }

// strerror's own text, but from a buffer of the calling thread: the run,
// its writer and the window ask at the same time, and strerror may share
// one buffer between them.
const char* osErrorText(int osError)
{
    thread_local char buffer[256];
    buffer[0] = '\0';
    return strerrorResult(::strerror_r(osError, buffer, sizeof buffer), buffer);
}

} // namespace sw::plat
