// Mapping from the operating system's own error numbers to the codes of
// EInOutError. One implementation per operating system.
#pragma once

namespace sw::plat {

// POSIX: ENOENT 2; ENOTDIR, ENAMETOOLONG, EINVAL 3; EMFILE, ENFILE 4;
// EACCES, EPERM, EROFS, EISDIR, ETXTBSY, EWOULDBLOCK 5; ENOSPC, EDQUOT 101;
// any other errno is returned unchanged.
int ioErrorCodeFromOs(int osError);

// The last error of the calling thread (errno, or GetLastError on Windows).
int lastOsError();

// A short human-readable reason for an OS error (strerror on POSIX).
const char* osErrorText(int osError);

} // namespace sw::plat
