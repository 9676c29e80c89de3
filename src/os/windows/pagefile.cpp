// How a page is replaced on Windows: read through the text reader (which lets
// others only read while it holds the page), then replaced through
// SafeReplace: a temporary file beside the page, flushed, and moved over it
// with write-through, all when the replacement is written. Every
// replacement is durable on its own, so a batch needs no extra sync and
// folders need none.
#include "os/pagefile.h"

#include <windows.h>

#include <optional>
#include <stdexcept>

#include "os/tempname.h"

namespace sw::plat {

struct PageFile::Impl {
    TextReader reader;
    std::optional<SafeReplace> out;
    std::string path;
    int osError = 0;
    bool written = false;
};

PageFile::PageFile() : m_impl(std::make_unique<Impl>()) {}

PageFile::~PageFile() = default;

int PageFile::osError() const noexcept { return m_impl->osError; }

const std::string& PageFile::changedFolder() const noexcept
{
    static const std::string none;
    return none;
}

std::intptr_t PageFile::replacementHandle() const noexcept { return -1; }

std::uint64_t PageFile::device() const noexcept { return 0; }

void PageFile::markSynced() noexcept {}

void PageFile::abandon() noexcept
{
    Impl& d = *m_impl;
    d.out.reset();
    d.written = false;
}

bool PageFile::open(const std::string& path)
{
    Impl& d = *m_impl;
    abandon();
    d.path = path;
    d.osError = 0;
    if (!d.reader.open(path)) {
        d.osError = d.reader.osError();
        return false;
    }
    return true;
}

void PageFile::readAll(std::string& bytes)
{
    // The reader's handle lets others only read, so it is closed before the
    // page is opened for writing.
    m_impl->reader.readAll(bytes);
    m_impl->reader.close();
}

bool PageFile::lockForReplace()
{
    Impl& d = *m_impl;
    d.out.emplace();
    if (!d.out->open(d.path)) {
        d.osError = d.out->osError();
        return false;
    }
    return true;
}

void PageFile::writeReplacement(std::span<const std::string_view> pieces, bool /*sync*/)
{
    // Written, flushed and moved into place at once: the pieces need not
    // outlive this call, and commit has nothing left to do.
    Impl& d = *m_impl;
    if (!d.out)
        throw std::logic_error("PageFile::writeReplacement without lockForReplace");
    for (std::string_view piece : pieces)
        d.out->write(piece);
    d.out->commit();
    d.written = true;
}

void PageFile::commit()
{
    if (!m_impl->written)
        throw std::logic_error("PageFile::commit without a replacement");
    m_impl->written = false;
}

PageFile::LateWrites PageFile::release()
{
    abandon();
    return LateWrites::None;
}

void syncReplacements(std::span<PageFile* const>) {}

int syncFolder(const std::string&) { return 0; }

LeftoverAction recoverLeftover(const std::string& path)
{
    const std::size_t slash = path.find_last_of("\\/");
    const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    // No run of ours on Windows leaves a copy to restore from; a temporary
    // file that a run still holds cannot be deleted.
    if (leftoverKind(name) != LeftoverKind::Temp)
        return LeftoverAction::InUse;
    if (::DeleteFileA(path.c_str()))
        return LeftoverAction::Removed;
    const DWORD err = ::GetLastError();
    if (err == ERROR_SHARING_VIOLATION || err == ERROR_ACCESS_DENIED)
        return LeftoverAction::InUse;
    throw WriteFailed("could not remove it (error " + std::to_string(err) + ")");
}

std::size_t raiseOpenFileLimit(std::size_t wanted) noexcept { return wanted; }

} // namespace sw::plat
