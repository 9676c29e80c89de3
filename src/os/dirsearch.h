// Directory search in the manner of FindFirst/FindNext/FindClose: the entries
// of one folder whose names match a wildcard mask, filtered by attribute.
//
// On POSIX: entries are readdir's, "." and ".." first, then the rest ordered
// byte by byte after mapping ASCII a-z to A-Z. Attributes: folder for a
// directory or a link to one; hidden for a name beginning with '.' (not "."
// and ".."); read-only when the owner may not write; archive for every other
// non-folder; faSymLink besides for a symbolic link, faDevice for a device,
// FIFO or socket (or a link to one). A folder that cannot be read yields no
// entries, and error() tells why.
//
// The read-only bit costs a stat per entry, so it is looked up only when the
// requested value includes faReadOnly (as faAnyFile does); otherwise it stays
// clear and every non-folder counts as archive. A caller that has no use for
// the bit leaves faReadOnly out of the value: it never filters anyway.
//
// A whole listing keeps every entry of the folder and marks those that the
// mask and the attribute filter keep, so that one read of a folder tells a
// walk both what matches and where to descend.
//
// Which entries are kept, and their order, is decided once for every system
// (compat/dirfilter.h); the files in unix/ and windows/ only list the folder
// and say what the system knows of each entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "compat/direntry.h"
#include "compat/dirfilter.h"
#include "os/folderhandle.h"

namespace sw::plat {

// One search. The folder is read whole when the search is made (the
// system's handle is closed before the constructor returns); next() hands
// out the kept entries in order.
class DirSearch {
public:
    // folder ends with the separator. An entry matches when its name matches
    // the mask and it carries none of the hidden, system, volume and folder
    // bits that `attr` lacks.
    DirSearch(const std::string& folder, const std::string& mask, std::uint32_t attr,
              DirListing listing = DirListing::Matches);
    // The same, of a folder held open (see folderhandle.h).
    DirSearch(const FolderHandle& folder, const std::string& mask, std::uint32_t attr,
              DirListing listing = DirListing::Matches);
    DirSearch(const DirSearch&) = delete;
    DirSearch& operator=(const DirSearch&) = delete;

    // The system's error number when the folder could not be listed (or
    // failed half-way, and then no entry is kept); 0 otherwise.
    int error() const noexcept { return m_error; }

    // The next entry; false when the search has run out.
    bool next(DirEntry& entry)
    {
        if (m_next >= m_entries.size())
            return false;
        entry = std::move(m_entries[m_next++]);
        return true;
    }

private:
    std::vector<DirEntry> m_entries;
    std::size_t m_next = 0;
    int m_error = 0;
};

} // namespace sw::plat
