// The insert-file dialog's naming rule: an insert file named
// 'ins.NAME.ext' stands for the markers "<!--NAME start-->" and
// "<!--NAME end-->". Choosing such a file sets both markers.
#pragma once

#include <optional>
#include <string>

namespace sw {

// The marker name an insert file's path stands for: the text between the
// first '.' of the whole path and the next '.' after it. No second dot, no
// name. Folder names count, so 'C:\my.site\ins.nav.htm' gives 'site\ins'.
std::optional<std::string> markerNameOf(const std::string& path);

std::string startMarkerOf(const std::string& name);
std::string endMarkerOf(const std::string& name);

} // namespace sw
