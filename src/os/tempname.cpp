#include "os/tempname.h"

namespace sw::plat {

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

} // namespace sw::plat
