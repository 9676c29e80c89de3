// The program's command line and its title.
//
// On Windows a process receives one raw line and splits it itself; the rules
// below are the ones the desktop program's users rely on for quoting markers
// that contain blanks. On POSIX the shell has already split the line, so
// os/arguments.h takes argv as it stands.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sw::plat {

// Splits a raw command line into tokens; the first is the program name.
// Separators are the characters 1 to 32. A double quote opens a stretch that
// runs to the next double quote (or to the end), in which separators are
// ordinary; the quotes themselves are dropped and stretches join their
// neighbours into one token. Two double quotes at the very start of a token
// are skipped, so an empty quoted argument is not counted. There is no escape
// character. A NUL byte ends the line.
std::vector<std::string> splitCommandLine(std::string_view line);

// ParamCount/ParamStr over a token list whose first entry is the program name.
class CommandLine {
public:
    explicit CommandLine(std::vector<std::string> tokens) : m_tokens(std::move(tokens)) {}
    // The number of arguments after the program name.
    int ParamCount() const noexcept { return m_tokens.empty() ? 0 : static_cast<int>(m_tokens.size()) - 1; }
    // Argument `index` (0 is the program name); an empty text beyond the last.
    std::string ParamStr(int index) const;

private:
    std::vector<std::string> m_tokens;
};

// The title that captions the program's message boxes: the executable's file
// name without its folder, cut at its first '.', with every character after
// the first in lower case (ASCII letters only; other bytes stay).
std::string applicationTitle(std::string_view executablePath);

} // namespace sw::plat
