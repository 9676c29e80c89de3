#include "core/errors.h"

namespace sw {

EInOutError::EInOutError(int code) : AppError(ioErrorMessage(code)), m_code(code) {}

std::string ioErrorMessage(int code)
{
    switch (code) {
    case 2: return "File not found";
    case 3: return "Invalid filename";
    case 4: return "Too many open files";
    case 5: return "File access denied";
    case 100: return "Read beyond end of file";
    case 101: return "Disk full";
    case 106: return "Invalid numeric input";
    default: return "I/O error " + std::to_string(code);
    }
}

std::string errorBoxText(const std::string& message)
{
    // Compared as an unsigned byte, so a message ending in a non-ASCII
    // character also gets its period.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > static_cast<unsigned char>('.'))
        return message + ".";
    return message;
}

} // namespace sw
