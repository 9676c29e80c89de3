// The program's failure model: every error that ends an operation is an
// exception whose message is the text the user sees. EInOutError is the one
// the text-file operations raise; the registry layer raises the plain kind.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace sw {

// Base of every error that carries a user-facing message.
class AppError : public std::runtime_error {
public:
    explicit AppError(const std::string& message) : std::runtime_error(message) {}
};

// An input/output error with the operating system's code (already mapped to
// the Windows numbering, see ioErrorCodeFromOs) and the message of that code.
class EInOutError : public AppError {
public:
    explicit EInOutError(int code);
    // A code whose number says nothing of the table's meaning (a system
    // error outside the mapping): the caller gives the message.
    EInOutError(int code, const std::string& message) : AppError(message), m_code(code) {}
    int code() const noexcept { return m_code; }

private:
    int m_code;
};

// An input/output error about one named file. The error box shows what()
// as for any other; a view that can say more names the file and gives the
// system's own reason ("Is a directory").
class FileInOutError : public EInOutError {
public:
    FileInOutError(const EInOutError& error, std::string path, std::string reason)
        : EInOutError(error), m_path(std::move(path)), m_reason(std::move(reason))
    {
    }
    const std::string& path() const noexcept { return m_path; }
    const std::string& reason() const noexcept { return m_reason; }

private:
    std::string m_path;
    std::string m_reason;
};

// 2 "File not found", 3 "Invalid filename", 4 "Too many open files",
// 5 "File access denied", 100 "Read beyond end of file", 101 "Disk full",
// 106 "Invalid numeric input", anything else "I/O error %d".
std::string ioErrorMessage(int code);

// The text of the error box: the message, with "." appended when it is not
// empty and its last byte sorts after '.' (so letters and digits get one,
// while ".", "!", ")" and quotes do not).
std::string errorBoxText(const std::string& message);

} // namespace sw
