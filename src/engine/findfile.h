// TFindFile: a non-visual component that lists the entries of a folder whose
// names match one wildcard mask, optionally descending into subfolders. The
// result is in depth-first pre-order: a folder's matches, then each
// subfolder's whole subtree in the order the directory search gives.
//
// Each result entry carries the entry's attribute bits (sw::plat::fa*) as its
// object, so callers can tell folders from files without asking the disk.
//
// Two kinds of entry are no match but reports, in their place in the order:
// a folder that could not be listed (its path as searched, ending with the
// separator, with kSearchFailed and the system's error number, and nothing
// from inside it), and a file a crashed run of ours left behind (kLeftover
// besides its attribute bits; see tempname.h), which is never listed as a
// match but reported whatever the mask and attribute, once per listing of
// its folder.
//
// Each folder is read once per search. The read-only bit is never asked for
// (it never filters, and on POSIX it costs a stat per entry), so a file's
// entry carries it only where the system stores it (Windows).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "engine/component.h"
#include "engine/stringlist.h"

namespace sw {

// Result entry flags above the attribute bits.
inline constexpr std::uint32_t kSearchFailed = 0x8000;
inline constexpr std::uint32_t kLeftover = 0x4000;
// The error number of a kSearchFailed entry.
constexpr int searchError(std::uint32_t object) noexcept { return static_cast<int>(object >> 16); }
constexpr std::uint32_t searchFailedObject(int osError) noexcept
{
    return kSearchFailed | (static_cast<std::uint32_t>(osError) << 16);
}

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

class TFindFile : public TComponent {
public:
    explicit TFindFile(TComponent* owner);
    ~TFindFile() override;

    // The published properties, in their order.
    static constexpr std::array<const char*, 4> kPublishedProperties{"FileAttr", "InSubFolders", "Path", "FileMask"};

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

    // Clears the result list, scans Path and returns the list itself; it
    // stays valid until the next Search or the component's destruction.
    const TStringList& Search();
    // A flag, set from another thread, that ends a search early: no further
    // folder is listed once it is set, and Search returns what it has.
    void SetStop(const std::atomic<bool>* stop) { m_stop = stop; }

private:
    void ScanFolder(const std::string& dir);

    TFileAttr m_fileAttr;
    bool m_inSubFolders = false;
    std::string m_path;
    std::string m_fileMask;
    const std::atomic<bool>* m_stop = nullptr;
    TStringList* m_files = nullptr; // owned
};

} // namespace sw
