/*
 * Folds related errno values into a few I/O error codes and gives access to errno and its text.
 */
#include "oserror.h"

#include <cerrno>
#include <cstring>

namespace sw::plat {

int ioErrorCodeFromOs(int osError)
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
        return osError;
    }
}

int lastOsError() { return errno; }

// A later strerror call may overwrite this text, so copy it to keep it.
const char* osErrorText(int osError) { return std::strerror(osError); }

} // namespace sw::plat
