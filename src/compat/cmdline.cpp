#include "compat/cmdline.h"

#include "core/pathsyntax.h"

namespace sw::plat {

namespace {

bool isSeparator(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u >= 1 && u <= 32;
}

} // namespace

std::vector<std::string> splitCommandLine(std::string_view line)
{
    // A NUL ends the line, as it ends the C string the system hands over.
    if (const auto nul = line.find('\0'); nul != std::string_view::npos)
        line = line.substr(0, nul);

    std::vector<std::string> tokens;
    std::size_t i = 0;
    const std::size_t n = line.size();
    for (;;) {
        // Skip separators, and "" pairs at the start of a token, repeatedly.
        for (;;) {
            while (i < n && isSeparator(line[i]))
                ++i;
            if (i + 1 < n && line[i] == '"' && line[i + 1] == '"')
                i += 2;
            else
                break;
        }
        if (i >= n)
            break; // only an empty token is left
        std::string token;
        while (i < n && !isSeparator(line[i])) {
            if (line[i] == '"') {
                ++i;
                while (i < n && line[i] != '"')
                    token += line[i++];
                if (i < n)
                    ++i; // the closing quote
            } else {
                token += line[i++];
            }
        }
        if (token.empty())
            break; // a lone quote at the very end: nothing more to count
        tokens.push_back(std::move(token));
    }
    return tokens;
}

std::string CommandLine::ParamStr(int index) const
{
    if (index < 0 || static_cast<std::size_t>(index) >= m_tokens.size())
        return {};
    return m_tokens[static_cast<std::size_t>(index)];
}

std::string applicationTitle(std::string_view executablePath)
{
    std::size_t start = 0;
    for (std::size_t i = 0; i < executablePath.size(); ++i) {
        const char c = executablePath[i];
#ifdef _WIN32
        if (c == '\\' || c == '/' || c == ':')
            start = i + 1;
#else
        if (c == kPathSeparator)
            start = i + 1;
#endif
    }
    std::string_view name = executablePath.substr(start);
    if (const auto dot = name.find('.'); dot != std::string_view::npos)
        name = name.substr(0, dot);
    std::string title(name);
    for (std::size_t i = 1; i < title.size(); ++i) {
        if (title[i] >= 'A' && title[i] <= 'Z')
            title[i] = static_cast<char>(title[i] - 'A' + 'a');
    }
    return title;
}

} // namespace sw::plat
