// Folders on Windows are their paths: the system has no open-beneath call
// for us, so folders and links are opened by path as they always were.
#include "os/folderhandle.h"

#include "os/paths.h"

namespace sw::plat {

namespace {

std::string withSeparator(std::string path)
{
    if (!path.empty() && path.back() != kPathSeparator && path.back() != '/')
        path += kPathSeparator;
    return path;
}

} // namespace

int FolderHandle::openStart(const std::string& path)
{
    if (!directoryExists(path))
        return 3; // ERROR_PATH_NOT_FOUND
    m_path = withSeparator(path);
    m_realPath = m_path;
    m_open = true;
    return 0;
}

int FolderHandle::openChild(const std::string& name, FolderHandle& out) const
{
    out.m_path = m_path + name + kPathSeparator;
    out.m_realPath.clear();
    out.m_open = true;
    return 0;
}

int FolderHandle::openBeneath(std::string_view relative, FolderHandle& out) const
{
    out.m_path = withSeparator(m_path + std::string(relative));
    out.m_realPath.clear();
    out.m_open = true;
    return 0;
}

} // namespace sw::plat
