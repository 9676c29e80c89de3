// The host system's path syntax: the separator the finder ends folder paths
// with, and the start directory of a job that names none.
#pragma once

namespace sw::plat {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
inline constexpr const char* kDefaultStartDir = "C:\\";
#else
inline constexpr char kPathSeparator = '/';
inline constexpr const char* kDefaultStartDir = "/";
#endif

} // namespace sw::plat
