/*
 * Lists the directory entries that match a mask under a start folder and, if asked, in the folders
 * below it. Search empties the list this object owns, then ScanFolder recurses and appends each
 * match as folder plus name with its attributes. Folder strings passed down end in a separator,
 * which SetPath and the recursion see to, so paths are built by plain joining.
 */
#include "findfile.h"

#include "dirsearch.h"
#include "paths.h"

namespace sw {

namespace {

// The kind's ordinal becomes its bit position; an ordinal of 8 or more would be cut off by the
// cast and never enter the set.
constexpr std::uint8_t kindBit(TFileAttrKind kind) noexcept
{
    return static_cast<std::uint8_t>(1u << static_cast<unsigned>(kind));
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

TFindFile::TFindFile(TComponent* owner) : TComponent(owner)
{
    std::string cwd = plat::currentDirectory();
    if (!cwd.empty() && cwd.back() != plat::kPathSeparator)
        cwd += plat::kPathSeparator;
    SetPath(cwd);
    m_fileMask = "*.*";
    m_fileAttr = TFileAttr{TFileAttrKind::ffaAnyFile};
    m_files = new TStringList;
}

TFindFile::~TFindFile() { delete m_files; }

void TFindFile::SetPath(const std::string& value)
{
    // A refused value leaves the previous path in force without any signal.
    if (value == m_path || value.empty() || !plat::directoryExists(value))
        return;
    m_path = value;
    if (m_path.back() != plat::kPathSeparator)
        m_path += plat::kPathSeparator;
}

// The result refers to the object's own list: the next Search clears it and the destructor deletes
// it.
const TStringList& TFindFile::Search()
{
    m_files->Clear();
    ScanFolder(m_path);
    return *m_files;
}

// Two searches per folder: the first lists what matches the mask, the second
// walks the subfolders, each one's whole subtree before the next.
void TFindFile::ScanFolder(const std::string& dir)
{
    // Checked once per folder, so a stop lets the current listing finish and leaves a partial
    // result.
    if (m_stop && m_stop->load(std::memory_order_relaxed))
        return;
    plat::DirEntry entry;
    {
        // The inner scope destroys this search before any recursion, so only the subfolder search
        // stays alive at each level.
        plat::DirSearch search(dir, m_fileMask, m_fileAttr.searchAttribute());
        while (search.next(entry)) {
            std::string path;
            path.reserve(dir.size() + entry.name.size());
            path.append(dir).append(entry.name);
            m_files->Add(std::move(path), entry.attr);
        }
    }
    if (!m_inSubFolders)
        return;

    // Hidden folders never come back from this search, and a link to a
    // folder is not followed: a link cycle would never end.
    plat::DirSearch search(dir, "*.*", plat::faDirectory);
    std::string sub;
    while (search.next(entry)) {
        // Entering "." or ".." would scan the same folder or its parent again without end.
        if (!(entry.attr & plat::faDirectory) || (entry.attr & plat::faSymLink) || entry.name == "." ||
            entry.name == "..")
            continue;
        sub.reserve(dir.size() + entry.name.size() + 1);
        // With dir "/w/" and entry "a" this gives "/w/a/", keeping the final separator the next
        // level relies on.
        sub.assign(dir).append(entry.name).push_back(plat::kPathSeparator);
        ScanFolder(sub);
    }
}

} // namespace sw
