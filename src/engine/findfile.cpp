#include "engine/findfile.h"

#include <vector>

#include "compat/dirorder.h"
#include "engine/exclude.h"
#include "os/dirsearch.h"
#include "os/paths.h"
#include "os/tempname.h"

namespace sw {

namespace {

constexpr std::uint8_t kindBit(TFileAttrKind kind) noexcept
{
    return static_cast<std::uint8_t>(1u << static_cast<unsigned>(kind));
}

// Hidden and system folders are never descended into, nor is a link to a
// folder: a link cycle would never end.
bool isWalked(const plat::DirEntry& entry)
{
    constexpr std::uint32_t kNotWalked = plat::faHidden | plat::faSysFile | plat::faVolumeID | plat::faSymLink;
    return (entry.attr & plat::faDirectory) && !(entry.attr & kNotWalked) && !plat::isDotOrDotDot(entry.name);
}

} // namespace

std::uint32_t attributeValue(TFileAttrKind kind)
{
    switch (kind) {
    case TFileAttrKind::ffaReadOnly:
        return plat::faReadOnly;
    case TFileAttrKind::ffaHidden:
        return plat::faHidden;
    case TFileAttrKind::ffaSysFile:
        return plat::faSysFile;
    case TFileAttrKind::ffaVolumeID:
        return plat::faVolumeID;
    case TFileAttrKind::ffaDirectory:
        return plat::faDirectory;
    case TFileAttrKind::ffaArchive:
        return plat::faArchive;
    case TFileAttrKind::ffaAnyFile:
        return plat::faAnyFile;
    }
    return 0;
}

TFileAttr::TFileAttr(std::initializer_list<TFileAttrKind> kinds)
{
    for (TFileAttrKind kind : kinds)
        include(kind);
}

bool TFileAttr::contains(TFileAttrKind kind) const noexcept { return (m_bits & kindBit(kind)) != 0; }

void TFileAttr::include(TFileAttrKind kind) noexcept { m_bits = static_cast<std::uint8_t>(m_bits | kindBit(kind)); }

void TFileAttr::exclude(TFileAttrKind kind) noexcept { m_bits = static_cast<std::uint8_t>(m_bits & ~kindBit(kind)); }

std::uint32_t TFileAttr::searchAttribute() const noexcept
{
    std::uint32_t value = 0;
    for (auto kind : {TFileAttrKind::ffaReadOnly, TFileAttrKind::ffaHidden, TFileAttrKind::ffaSysFile,
                      TFileAttrKind::ffaVolumeID, TFileAttrKind::ffaDirectory, TFileAttrKind::ffaArchive,
                      TFileAttrKind::ffaAnyFile}) {
        if (contains(kind))
            value |= attributeValue(kind);
    }
    return value;
}

TFindFile::TFindFile()
{
    std::string cwd = plat::currentDirectory();
    if (!cwd.empty() && cwd.back() != plat::kPathSeparator)
        cwd += plat::kPathSeparator;
    SetPath(cwd);
    m_fileMask = "*.*";
    m_fileAttr = TFileAttr{TFileAttrKind::ffaAnyFile};
}

void TFindFile::SetPath(const std::string& value)
{
    if (value == m_path || value.empty() || !plat::directoryExists(value))
        return;
    m_path = value;
    if (m_path.back() != plat::kPathSeparator)
        m_path += plat::kPathSeparator;
}

std::vector<FoundEntry> TFindFile::Search() const
{
    std::vector<FoundEntry> found;
    plat::FolderHandle start;
    if (const int err = start.openStart(m_path)) {
        found.push_back({.path = m_path, .listError = err});
        return found;
    }
    ScanFolder(start, {}, found);
    return found;
}

// One read per folder: its matches and leftovers come out at once, in the
// folder's order, and its subfolders are walked afterwards, each one's whole
// subtree before the next. The read-only bit is left out of the search, as
// it never filters and nobody reads it from the result: on POSIX it costs a
// stat per entry. A subfolder is opened from its folder's handle, never
// through a link: one swapped for a link since it was listed is reported as
// a folder that could not be listed.
void TFindFile::ScanFolder(const plat::FolderHandle& folder, const std::string& relative,
                           std::vector<FoundEntry>& found) const
{
    if (m_stop && m_stop->load(std::memory_order_relaxed))
        return;
    const std::string& dir = folder.path();
    std::vector<std::string> subfolders;
    {
        plat::DirSearch search(folder, m_fileMask, m_fileAttr.searchAttribute() & ~plat::faReadOnly,
                               plat::DirListing::Whole);
        if (search.error() != 0) {
            found.push_back({.path = dir, .listError = search.error()});
            return;
        }
        plat::DirEntry entry;
        while (search.next(entry)) {
            const bool leftover = plat::leftoverKind(entry.name) != plat::LeftoverKind::None;
            const bool folder = (entry.attr & plat::faDirectory) != 0;
            // Left out: neither listed nor entered. Leftovers are ours to
            // clear up wherever the run goes.
            if (!leftover && m_excludes && m_excludes->excludesEntry(relative + entry.name, folder))
                continue;
            // A name of ours is never a page, whatever the mask. A file by
            // that name is reported wherever its folder is listed, so that a
            // run can clear it up; a folder or a link by that name is not
            // ours and is left alone.
            // A filtered walk lists no folder: none is a page.
            if (leftover ? !(entry.attr & (plat::faDirectory | plat::faSymLink))
                         : entry.matches && (!m_nameFilter || (!folder && m_nameFilter(entry.name)))) {
                std::string path;
                path.reserve(dir.size() + entry.name.size());
                path.assign(dir).append(entry.name);
                found.push_back({.path = std::move(path), .attributes = entry.attr, .leftover = leftover});
            }
            if (m_inSubFolders && isWalked(entry))
                subfolders.push_back(std::move(entry.name));
        }
    }
    for (const std::string& name : subfolders) {
        plat::FolderHandle sub;
        if (const int err = folder.openChild(name, sub)) {
            found.push_back({.path = dir + name + plat::kPathSeparator, .listError = err});
            continue;
        }
        ScanFolder(sub, relative + name + '/', found);
    }
}

} // namespace sw
