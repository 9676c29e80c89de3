// TFindFile: lists the entries of a folder whose names match one wildcard
// mask, optionally descending into subfolders. The result is in depth-first
// pre-order: a folder's matches, then each subfolder's whole subtree in the
// order the directory search gives.
//
// Each found entry carries the entry's attribute bits (sw::plat::fa*), so
// callers can tell folders from files without asking the disk.
//
// Two kinds of entry are no match but reports, in their place in the order:
// a folder that could not be listed (its path as searched, ending with the
// separator, with the system's error number, and nothing from inside it),
// and a file a crashed run of ours left behind (see tempname.h), which is
// never listed as a match but reported whatever the mask and attribute, once
// per listing of its folder.
//
// Folders are opened from the folder they were listed in, never through a
// symbolic link, so that one swapped for a link during the search is not
// entered. A device, FIFO or socket carries sw::plat::faDevice.
//
// Each folder is read once per search. The read-only bit is never asked for
// (it never filters, and on POSIX it costs a stat per entry), so a file's
// entry carries it only where the system stores it (Windows).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace sw {

namespace plat {
class FolderHandle;
}
class ExcludeRules;

// One entry of a search's result.
struct FoundEntry {
    std::string path;
    std::uint32_t attributes = 0; // the entry's sw::plat::fa* bits
    bool leftover = false;        // a file a crashed run of ours left behind
    int listError = 0;            // not 0: a folder that could not be listed, and why

    bool operator==(const FoundEntry&) const = default;
};

enum class TFileAttrKind { ffaReadOnly, ffaHidden, ffaSysFile, ffaVolumeID, ffaDirectory, ffaArchive, ffaAnyFile };

// The directory-search attribute value each kind contributes.
std::uint32_t attributeValue(TFileAttrKind kind);

// A set of TFileAttrKind.
class TFileAttr {
public:
    TFileAttr() = default;
    TFileAttr(std::initializer_list<TFileAttrKind> kinds);
    bool contains(TFileAttrKind kind) const noexcept;
    void include(TFileAttrKind kind) noexcept;
    void exclude(TFileAttrKind kind) noexcept;
    bool empty() const noexcept { return m_bits == 0; }
    // The union of the members' attribute values; 0 for the empty set.
    std::uint32_t searchAttribute() const noexcept;
    bool operator==(const TFileAttr&) const = default;

private:
    std::uint8_t m_bits = 0;
};

class TFindFile {
public:
    // The current folder, every file ("*.*", every attribute), this folder only.
    TFindFile();

    TFileAttr FileAttr() const { return m_fileAttr; }
    void SetFileAttr(TFileAttr value) { m_fileAttr = value; }
    bool InSubFolders() const { return m_inSubFolders; }
    void SetInSubFolders(bool value) { m_inSubFolders = value; }
    const std::string& Path() const { return m_path; }
    // Changes Path only when the value differs from it (exactly), is not
    // empty and names an existing folder; then a separator is appended
    // unless the value already ends with one. Otherwise silently ignored.
    void SetPath(const std::string& value);
    const std::string& FileMask() const { return m_fileMask; }
    void SetFileMask(const std::string& value) { m_fileMask = value; }

    // Lists Path: the matches and the reports, in the order above.
    std::vector<FoundEntry> Search() const;
    // A flag, set from another thread, that ends a search early: no further
    // folder is listed once it is set, and Search returns what it has.
    void SetStop(const std::atomic<bool>* stop) { m_stop = stop; }
    // Entries these rules leave out are not listed, and a folder they leave
    // out is not entered (none by default). The rules must outlive the
    // searches.
    void SetExcludes(const ExcludeRules* excludes) { m_excludes = excludes; }
    // A further test of a matching file's name (none by default): a walk
    // with several masks lists only the files one of them takes, and no
    // folder.
    void SetNameFilter(std::function<bool(std::string_view name)> filter) { m_nameFilter = std::move(filter); }

private:
    // `relative`: the folder's path below Path, '/' after each name.
    void ScanFolder(const plat::FolderHandle& folder, const std::string& relative, std::vector<FoundEntry>& found) const;

    TFileAttr m_fileAttr;
    bool m_inSubFolders = false;
    std::string m_path;
    std::string m_fileMask;
    const std::atomic<bool>* m_stop = nullptr;
    const ExcludeRules* m_excludes = nullptr;
    std::function<bool(std::string_view name)> m_nameFilter;
};

} // namespace sw
