/*
 * Cuts a marker name out of a path by its first two dots and wraps it in comment markers.
 */
#include "form/markername.h"

namespace sw {

std::optional<std::string> markerNameOf(const std::string& path)
{
    const std::size_t p = path.find('.');
    const std::string r = p == std::string::npos ? path : path.substr(p + 1);
    const std::size_t p2 = r.find('.');
    if (p2 == std::string::npos)
        return std::nullopt;
    // 'ins.nav.htm' leaves r = 'nav.htm' and p2 = 3, giving 'nav'; 'a..b' gives an empty name, not
    // nullopt.
    return r.substr(0, p2);
}

std::string startMarkerOf(const std::string& name) { return "<!--" + name + " start-->"; }

std::string endMarkerOf(const std::string& name) { return "<!--" + name + " end-->"; }

} // namespace sw
