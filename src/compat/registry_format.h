// The registry as text, in the plain 8-bit REGEDIT4 form of a registry
// export, so that a user can read the file and a Windows registry editor can
// import it. The file holds the keys under HKEY_CURRENT_USER in file order,
// each with its values in file order. Every value keeps its type number and
// exact bytes: those that the short forms cannot carry exactly are written
// as hexadecimal bytes.
//
//   REGEDIT4
//
//   [HKEY_CURRENT_USER\Software\Example]
//   "Text"="a \"quoted\" \\ text"      REG_SZ: printable bytes plus one NUL
//   "Count"=dword:0000002a             REG_DWORD of exactly four bytes
//   "Blob"=hex:01,02                   REG_BINARY
//   ; Saved = a                        the text of the value below it
//   "Saved"=hex(1):61,00,00            anything else: type number and bytes
//   @="..."                            the key's default (unnamed) value
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "compat/regvalue.h"

namespace sw::plat::regfile {

struct NamedValue {
    std::string name;
    RegValue value;

    bool operator==(const NamedValue&) const = default;
};

struct Key {
    std::string path; // relative to HKEY_CURRENT_USER; "" is the root itself
    std::vector<NamedValue> values;

    // Names compare case-insensitively.
    const NamedValue* findValue(std::string_view name) const;
    // Replaces the value of that name (keeping the stored spelling) or adds it.
    void setValue(std::string_view name, RegValue value);

    bool operator==(const Key&) const = default;
};

struct Contents {
    std::vector<Key> keys;

    // Paths compare case-insensitively.
    Key* findKey(std::string_view path);
    const Key* findKey(std::string_view path) const;
    // The key of that path, added at the end when missing.
    Key& findOrAddKey(std::string_view path);

    bool operator==(const Contents&) const = default;
};

// ASCII letters compare without case, every other byte exactly.
bool equalsNoCase(std::string_view a, std::string_view b);

// A key path the file can hold: parts separated by single backslashes, none
// empty, none longer than 255 bytes, no control bytes. "" is the root.
bool isValidKeyPath(std::string_view path);

// A value name the file can hold on one line: no NUL, CR or LF.
bool isValidValueName(std::string_view name);

class FormatError : public std::runtime_error {
public:
    FormatError(int line, const std::string& reason)
        : std::runtime_error("line " + std::to_string(line) + ": " + reason), m_line(line)
    {
    }
    int line() const noexcept { return m_line; }

private:
    int m_line;
};

// Reads the REGEDIT4 text (LF or CRLF lines; blank lines and ';' comments
// are skipped; hexadecimal lists may continue over lines ending in '\').
// Sections of the same key are merged, and a repeated value name keeps the
// last value. Throws FormatError for anything else.
Contents parse(std::string_view text);

// Writes the contents as REGEDIT4 text with LF line ends; parse() gives
// the same contents back. Above a REG_SZ value that is text followed by NULs
// but written in hex, a comment line "; Name = text" shows the text (control
// bytes as \xNN); the reader skips it.
std::string format(const Contents& contents);

} // namespace sw::plat::regfile
