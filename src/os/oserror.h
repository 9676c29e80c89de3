// Mapping from the operating system's own error numbers to the codes of
// EInOutError. One implementation per operating system.
#pragma once

#include "core/errors.h"

namespace sw::plat {

// POSIX: ENOENT 2; ENOTDIR, ENAMETOOLONG, EINVAL 3; EMFILE, ENFILE 4;
// EACCES, EPERM, EROFS, EISDIR, ETXTBSY, EWOULDBLOCK 5; ENOSPC, EDQUOT 101;
// any other errno is returned unchanged.
int ioErrorCodeFromOs(int osError);

// The input/output error for an OS error: the code above with its message.
// An errno outside the mapping says "I/O error N" even when N happens to be
// one of the table's codes (EIO is 5, and a failing disk is not "File
// access denied").
EInOutError ioErrorFromOs(int osError);

// Whether an open failed because a file is held elsewhere: a lock held
// (POSIX), a sharing violation (Windows). The holder may be a page of this
// very run under another of its names, waiting for its batch to go in.
bool heldElsewhere(int osError);

// The last error of the calling thread (errno, or GetLastError on Windows).
int lastOsError();

// A short human-readable reason for an OS error: strerror's text on POSIX,
// the system's message without its final full stop on Windows. Any thread
// may ask; the text stays valid until the same thread asks again.
const char* osErrorText(int osError);

} // namespace sw::plat
