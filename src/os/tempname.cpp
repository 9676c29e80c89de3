#include "os/tempname.h"

#include <charconv>

namespace sw::plat {

namespace {

constexpr std::string_view kCopyRecordTag = "splicewright-copy 1 ";

// One space-ended decimal number at `at`, which then points past the space.
bool readNumber(std::string_view bytes, std::size_t& at, std::uint64_t& value)
{
    const char* first = bytes.data() + at;
    const char* last = bytes.data() + bytes.size();
    const auto [end, ec] = std::from_chars(first, last, value);
    if (ec != std::errc{} || end == first || end == last || *end != ' ')
        return false;
    at += static_cast<std::size_t>(end - first) + 1;
    return true;
}

bool readHash(std::string_view bytes, std::size_t& at, std::string& hash)
{
    if (bytes.size() < at + 65 || bytes[at + 64] != ' ')
        return false;
    hash.assign(bytes.substr(at, 64));
    for (char c : hash)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    at += 65;
    return true;
}

} // namespace

LeftoverKind leftoverKind(std::string_view name)
{
    // "." + at least one byte of the page's name + tag + suffix.
    const std::size_t tagged = kTempTag.size() + kLeftoverSuffixLength;
    if (name.size() < 2 + tagged || name.front() != '.')
        return LeftoverKind::None;
    const std::string_view tag = name.substr(name.size() - tagged, kTempTag.size());
    if (tag == kTempTag)
        return LeftoverKind::Temp;
    if (tag == kOldCopyTag)
        return LeftoverKind::OldCopy;
    return LeftoverKind::None;
}

std::string pageNameOfLeftover(std::string_view name)
{
    if (leftoverKind(name) == LeftoverKind::None)
        return {};
    const std::size_t tagged = kTempTag.size() + kLeftoverSuffixLength;
    return std::string(name.substr(1, name.size() - 1 - tagged));
}

// "splicewright-copy 1 DEVICE INODE OWNER OLDSIZE NEWSIZE OLDHASH NEWHASH
// NAMELENGTH NAME\n", all on one line: the name is counted, so any byte
// may be in it but a slash. The sizes take 20 digits each, so that the
// record's length is known before the bytes it counts are written.
std::string encodeCopyRecord(const CopyRecord& r)
{
    std::string out(kCopyRecordTag);
    for (std::uint64_t n : {r.device, r.inode, r.owner})
        out += std::to_string(n) + ' ';
    for (std::uint64_t n : {r.oldSize, r.newSize}) {
        const std::string digits = std::to_string(n);
        out += std::string(20 - digits.size(), '0') + digits + ' ';
    }
    out += r.oldHash + ' ' + r.newHash + ' ' + std::to_string(r.pageName.size()) + ' ' + r.pageName + '\n';
    return out;
}

std::size_t parseCopyRecord(std::string_view bytes, CopyRecord& r)
{
    bytes = bytes.substr(0, kCopyRecordMax);
    if (!bytes.starts_with(kCopyRecordTag))
        return 0;
    std::size_t at = kCopyRecordTag.size();
    std::uint64_t nameLength = 0;
    for (std::uint64_t* n : {&r.device, &r.inode, &r.owner, &r.oldSize, &r.newSize})
        if (!readNumber(bytes, at, *n))
            return 0;
    if (!readHash(bytes, at, r.oldHash) || !readHash(bytes, at, r.newHash) || !readNumber(bytes, at, nameLength))
        return 0;
    if (nameLength == 0 || nameLength >= bytes.size() - at || bytes[at + nameLength] != '\n')
        return 0;
    r.pageName.assign(bytes.substr(at, nameLength));
    if (r.pageName.find('/') != std::string::npos || r.pageName == "." || r.pageName == "..")
        return 0;
    return at + nameLength + 1;
}

} // namespace sw::plat
