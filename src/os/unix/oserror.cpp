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

int lastOsError() { return errno; }

const char* osErrorText(int osError) { return std::strerror(osError); }

} // namespace sw::plat
