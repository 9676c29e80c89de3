// The SHA-256 of a stretch of bytes, as 64 lower-case hex digits (empty
// when the system's library failed): how the undo journal knows a page
// still holds exactly what a run wrote without keeping all of it.
#pragma once

#include <string>
#include <string_view>

namespace sw::plat {

std::string sha256Hex(std::string_view bytes);

} // namespace sw::plat
