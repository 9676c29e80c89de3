// jemalloc's settings for the programs, read once when it starts.
//
// Each thread keeps freed blocks of up to 128 KiB for its next ones (32 KiB
// by default): a page's buffers are of that size, and a run reading
// thousands of pages otherwise takes each of them from the shared arena
// and gives it back (3 % of the CPU of a check of an up-to-date site, an
// eighth of a full run's user time).
#include <jemalloc/jemalloc.h>

#if JEMALLOC_VERSION_MAJOR > 5 || (JEMALLOC_VERSION_MAJOR == 5 && JEMALLOC_VERSION_MINOR >= 3)
// Declared by jemalloc.h, which looks for it under this name.
const char* malloc_conf = "tcache_max:131072";
#endif
