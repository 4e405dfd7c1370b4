// Pushing a file's bytes to the disk.
#include "platform/platform.h"

#ifdef _WIN32
#include <io.h>

int plat_flush_file(FILE* f) { return fflush(f) == 0 && _commit(_fileno(f)) == 0; }

#else
#include <unistd.h>

int plat_flush_file(FILE* f) { return fflush(f) == 0 && fsync(fileno(f)) == 0; }

#endif
