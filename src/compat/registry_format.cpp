/*
 * Turns registry text into keys and values and back. parse pulls its lines from one LineReader,
 * which parseHexList also advances when a list runs on, so the main loop resumes after the list
 * and errors name the right line. A key line picks the Key that the value lines below it fill.
 * format picks quoted text or dword when the data fits that form exactly and hex otherwise, so
 * that parseData gets back the same type and bytes. Names and paths are matched without regard to
 * ASCII case.
 */
#include "compat/registry_format.h"

#include <charconv>
#include <cstdint>
#include <optional>

namespace sw::plat::regfile {

namespace {

constexpr std::string_view kHeader = "REGEDIT4";
constexpr std::string_view kRoot = "HKEY_CURRENT_USER";
// Counted in bytes, for one part between backslashes and not for the whole path.
constexpr std::size_t kMaxKeyPartLength = 255;

// ASCII letters only and independent of the locale; bytes from 0x80 up must match exactly.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && equalsNoCase(text.substr(0, prefix.size()), prefix);
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimBlanks(std::string_view s)
{
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// One to eight hexadecimal digits, nothing else.
std::optional<std::uint32_t> parseHex32(std::string_view s)
{
    std::uint32_t v = 0;
    if (s.empty() || s.size() > 8)
        return std::nullopt;
    // from_chars takes no sign or "0x" prefix for an unsigned value and stops at the first bad
    // character, so the end check rejects "1g". With at most eight digits the value cannot
    // overflow.
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
    if (ec != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return v;
}

constexpr char kHexDigits[] = "0123456789abcdef";

std::string hex32(std::uint32_t v, bool padded)
{
    std::string s;
    for (int shift = 28; shift >= 0; shift -= 4) {
        int d = static_cast<int>((v >> shift) & 0xF);
        // Leading zeros are dropped, but the last digit stays so that 0 gives "0". For 0x1A the
        // result is "1a" unpadded and "0000001a" padded.
        if (!padded && s.empty() && d == 0 && shift > 0)
            continue;
        s.push_back(kHexDigits[d]);
    }
    return s;
}

// Text that the quoted form can hold: no control bytes (so no line breaks).
bool isPrintable(std::string_view s)
{
    for (char c : s) {
        auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F)
            return false;
    }
    return true;
}

// Escapes just the two characters that takeQuoted unescapes; the two must change together. Control
// bytes pass through unescaped, so formatData checks isPrintable first.
std::string quote(std::string_view s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"')
            out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// Reads a quoted string at the start of s (which begins with '"'); returns
// the unescaped text and removes it from s.
std::string takeQuoted(std::string_view& s, int lineNo)
{
    std::string out;
    std::size_t i = 1;
    for (;;) {
        if (i >= s.size())
            throw FormatError(lineNo, "unterminated quoted text");
        char c = s[i];
        if (c == '"')
            break;
        if (c == '\\') {
            // A backslash must be followed by a backslash or a quote. The pair is taken as one
            // step, so an escaped quote does not end the text.
            if (i + 1 >= s.size() || (s[i + 1] != '\\' && s[i + 1] != '"'))
                throw FormatError(lineNo, "unknown escape in quoted text");
            c = s[i + 1];
            ++i;
        }
        out.push_back(c);
        ++i;
    }
    // Drops the closing quote too, leaving s at whatever follows, such as the '=' after a value
    // name.
    s.remove_prefix(i + 1);
    return out;
}

// The lines are views into the text given, which must outlive them. Numbers count from 1, and
// lineNo() is that of the line last returned. A final LF does not produce an extra empty line.
class LineReader {
public:
    explicit LineReader(std::string_view text) : m_text(text) {}

    // The next line without its LF (and CR), or nothing at the end.
    std::optional<std::string_view> next()
    {
        if (m_pos >= m_text.size())
            return std::nullopt;
        std::size_t end = m_text.find('\n', m_pos);
        std::string_view line = m_text.substr(m_pos, end == std::string_view::npos ? std::string_view::npos : end - m_pos);
        m_pos = (end == std::string_view::npos) ? m_text.size() : end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        ++m_lineNo;
        return line;
    }
    int lineNo() const { return m_lineNo; }

private:
    std::string_view m_text;
    std::size_t m_pos = 0;
    int m_lineNo = 0;
};

// Reads the bytes after "hex:" or "hex(n):". Pieces are joined before splitting at commas, so
// "01,\" followed by "  02" becomes "01,02". A continuation line is taken as list text whatever it
// holds, so a comment line inside a list is an error.
std::string parseHexList(std::string_view rest, LineReader& lines)
{
    // Long lists continue on the next line after a trailing backslash.
    std::string joined;
    std::string_view part = trimBlanks(rest);
    while (!part.empty() && part.back() == '\\') {
        part.remove_suffix(1);
        joined.append(part);
        int lineNo = lines.lineNo();
        auto more = lines.next();
        if (!more)
            throw FormatError(lineNo, "hexadecimal list continues past the end of the file");
        part = trimBlanks(*more);
    }
    joined.append(part);

    std::string bytes;
    std::string_view list = joined;
    // An empty list is valid and means a value with no data, which is what formatData writes for
    // one.
    if (trimBlanks(list).empty())
        return bytes;
    for (;;) {
        std::size_t comma = list.find(',');
        std::string_view item = trimBlanks(list.substr(0, comma));
        auto v = parseHex32(item);
        // An item is one or two digits. An empty item fails in parseHex32, so "01,,02" and a
        // trailing comma are both rejected.
        if (!v || item.size() > 2)
            throw FormatError(lines.lineNo(), "bad byte '" + std::string(item) + "' in hexadecimal list");
        bytes.push_back(static_cast<char>(*v));
        if (comma == std::string_view::npos)
            break;
        list.remove_prefix(comma + 1);
    }
    return bytes;
}

// The text must start right after the '='; a blank there matches none of the forms and is
// rejected. The line number is taken first, so errors found here name the line where the value
// starts.
RegValue parseData(std::string_view rest, LineReader& lines)
{
    const int lineNo = lines.lineNo();
    RegValue value;
    if (!rest.empty() && rest.front() == '"') {
        value.type = kRegSz;
        value.data = takeQuoted(rest, lineNo);
        // The quoted form leaves out the terminating NUL, so it is put back here; formatData
        // strips it again.
        value.data.push_back('\0');
        if (!trimBlanks(rest).empty())
            throw FormatError(lineNo, "text after the quoted data");
        return value;
    }
    if (startsWithNoCase(rest, "dword:")) {
        auto v = parseHex32(trimBlanks(rest.substr(6)));
        if (!v)
            throw FormatError(lineNo, "bad dword value");
        value.type = kRegDword;
        // The data is stored low byte first on every host: dword:12345678 becomes the bytes 78 56
        // 34 12.
        for (int i = 0; i < 4; ++i)
            value.data.push_back(static_cast<char>((*v >> (8 * i)) & 0xFF));
        return value;
    }
    if (startsWithNoCase(rest, "hex:")) {
        value.type = kRegBinary;
        value.data = parseHexList(rest.substr(4), lines);
        return value;
    }
    if (startsWithNoCase(rest, "hex(")) {
        std::size_t close = rest.find("):");
        // The opening "hex(" has no ')', so close is at least 4 when found and the subtraction
        // cannot wrap. "hex():" gives an empty number, which parseHex32 refuses.
        auto type = close == std::string_view::npos ? std::nullopt : parseHex32(rest.substr(4, close - 4));
        if (!type)
            throw FormatError(lineNo, "bad type number");
        value.type = *type;
        value.data = parseHexList(rest.substr(close + 2), lines);
        return value;
    }
    throw FormatError(lineNo, "unknown kind of value");
}

std::string formatData(const RegValue& value)
{
    const std::string& d = value.data;
    // Quoting needs exactly one NUL, at the end. Text with no NUL, a second one or any other
    // control byte goes to hex, since parseData would otherwise read back different bytes.
    if (value.type == kRegSz && !d.empty() && d.back() == '\0' && isPrintable(std::string_view(d).substr(0, d.size() - 1)))
        return quote(std::string_view(d).substr(0, d.size() - 1));
    // A dword whose data is not four bytes long also falls through to the hex form, keeping its
    // type number and its length.
    if (value.type == kRegDword && d.size() == 4) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = (v << 8) | static_cast<unsigned char>(d[static_cast<std::size_t>(i)]);
        return "dword:" + hex32(v, true);
    }
    std::string out = value.type == kRegBinary ? "hex:" : "hex(" + hex32(value.type, false) + "):";
    for (std::size_t i = 0; i < d.size(); ++i) {
        if (i > 0)
            out.push_back(',');
        auto b = static_cast<unsigned char>(d[i]);
        out.push_back(kHexDigits[b >> 4]);
        out.push_back(kHexDigits[b & 0xF]);
    }
    return out;
}

// Control bytes as \xNN, so that a comment stays on its one line.
std::string readable(std::string_view s)
{
    std::string out;
    for (char c : s) {
        auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) {
            out += "\\x";
            out.push_back(kHexDigits[b >> 4]);
            out.push_back(kHexDigits[b & 0xF]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// The text of a REG_SZ value that is text followed by NULs and is written
// in hex (the settings store adds a NUL of its own, so all its values are):
// a comment above the value shows it to a person reading the file.
std::optional<std::string> commentFor(const NamedValue& v, std::string_view formatted)
{
    const std::string& d = v.value.data;
    const std::size_t end = d.find('\0');
    // Data with anything but NULs after the first NUL gets no comment, as the text shown would be
    // only part of it. The bytes 61 62 00 00 qualify and show as "ab".
    if (v.value.type != kRegSz || !formatted.starts_with("hex(") || end == std::string::npos ||
        d.find_first_not_of('\0', end) != std::string::npos)
        return std::nullopt;
    // Built by appending: GCC 12 warns falsely about "..." + std::string.
    std::string line = "; ";
    line += v.name.empty() ? std::string("@") : readable(v.name);
    line += " =";
    if (end > 0) {
        line += ' ';
        line += readable(std::string_view(d).substr(0, end));
    }
    return line;
}

} // namespace

bool equalsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    }
    return true;
}

// The empty path stands for the root key itself. Otherwise each part needs 1 to 255 bytes, so a
// leading, trailing or doubled backslash is refused, as is a control byte.
bool isValidKeyPath(std::string_view path)
{
    if (path.empty())
        return true;
    std::size_t partLength = 0;
    for (char c : path) {
        auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F)
            return false;
        if (c == '\\') {
            if (partLength == 0)
                return false;
            partLength = 0;
        } else if (++partLength > kMaxKeyPartLength) {
            return false;
        }
    }
    return partLength > 0;
}

bool isValidValueName(std::string_view name)
{
    // The length 3 is needed: without it the set would end at its leading NUL and be empty, and
    // every name would pass. A line break in a name would split its line in the file.
    return name.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

const NamedValue* Key::findValue(std::string_view name) const
{
    for (const NamedValue& v : values) {
        if (equalsNoCase(v.name, name))
            return &v;
    }
    return nullptr;
}

// Replacing keeps the value's place in the list and the spelling of its name from when it was
// first added.
void Key::setValue(std::string_view name, RegValue value)
{
    for (NamedValue& v : values) {
        if (equalsNoCase(v.name, name)) {
            v.value = std::move(value);
            return;
        }
    }
    values.push_back({std::string(name), std::move(value)});
}

Key* Contents::findKey(std::string_view path)
{
    for (Key& k : keys) {
        if (equalsNoCase(k.path, path))
            return &k;
    }
    return nullptr;
}

const Key* Contents::findKey(std::string_view path) const
{
    // The cast is sound because the other overload changes nothing; the result is const again for
    // the caller.
    return const_cast<Contents*>(this)->findKey(path);
}

// Stores the path unchecked; parse calls isValidKeyPath before coming here.
Key& Contents::findOrAddKey(std::string_view path)
{
    if (Key* k = findKey(path))
        return *k;
    keys.push_back({std::string(path), {}});
    return keys.back();
}

Contents parse(std::string_view text)
{
    LineReader lines(text);
    auto header = lines.next();
    // Matched exactly, including case; a trailing blank is refused, though a CR before the LF is
    // already gone.
    if (!header || *header != kHeader)
        throw FormatError(1, "the first line is not REGEDIT4");

    Contents contents;
    Key* current = nullptr;
    while (auto next = lines.next()) {
        std::string_view line = *next;
        const int lineNo = lines.lineNo();
        std::string_view trimmed = trimBlanks(line);
        if (trimmed.empty() || trimmed.front() == ';')
            continue;

        // The untrimmed line is tested, so a key or value must start in the first column, while
        // blanks after the ']' are allowed.
        if (line.front() == '[') {
            if (trimmed.back() != ']')
                throw FormatError(lineNo, "key line without ']'");
            std::string_view inner = trimmed.substr(1, trimmed.size() - 2);
            std::string_view path;
            // The character after the root name must be a backslash, or a longer name that merely
            // begins with it would be accepted.
            if (equalsNoCase(inner, kRoot))
                path = {};
            else if (startsWithNoCase(inner, kRoot) && inner.size() > kRoot.size() && inner[kRoot.size()] == '\\')
                path = inner.substr(kRoot.size() + 1);
            else
                throw FormatError(lineNo, "key outside HKEY_CURRENT_USER");
            if (!isValidKeyPath(path))
                throw FormatError(lineNo, "bad key path");
            // A key that appears twice is merged into its first entry. The pointer is set anew
            // after every addition, so it is not used once a later key has been added to the list.
            current = &contents.findOrAddKey(path);
            continue;
        }

        std::string name;
        std::string_view rest = line;
        // '@' leaves the name empty, which is the key's default value; a quoted empty name means
        // the same.
        if (rest.front() == '@') {
            rest.remove_prefix(1);
        } else if (rest.front() == '"') {
            name = takeQuoted(rest, lineNo);
        } else {
            throw FormatError(lineNo, "neither a key nor a value");
        }
        if (rest.empty() || rest.front() != '=')
            throw FormatError(lineNo, "'=' missing after the value name");
        rest.remove_prefix(1);
        if (!current)
            throw FormatError(lineNo, "value before the first key");
        RegValue value = parseData(rest, lines);
        // When a name is repeated under a key, the last value wins.
        current->setValue(name, std::move(value));
    }
    return contents;
}

std::string format(const Contents& contents)
{
    std::string out(kHeader);
    out += "\n";
    for (const Key& key : contents.keys) {
        out += "\n[";
        out += kRoot;
        if (!key.path.empty()) {
            out += "\\";
            // Backslashes in a path are written singly, unlike those in value names, because parse
            // takes the path between the brackets without unescaping.
            out += key.path;
        }
        out += "]\n";
        for (const NamedValue& v : key.values) {
            const std::string data = formatData(v.value);
            if (auto comment = commentFor(v, data)) {
                out += *comment;
                out += "\n";
            }
            out += v.name.empty() ? std::string("@") : quote(v.name);
            out += "=";
            out += data;
            out += "\n";
        }
    }
    out += "\n";
    return out;
}

} // namespace sw::plat::regfile
