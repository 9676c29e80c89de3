#include "console.h"

namespace sw::plat {

void useBinaryStandardStreams() {}

} // namespace sw::plat
