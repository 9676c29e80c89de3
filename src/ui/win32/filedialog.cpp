#include "ui/win32/filedialog.h"

#include <commdlg.h>

#include <vector>

namespace sw::win {

namespace {

std::optional<std::string> systemDialog(HWND owner, const std::string& initialPath)
{
    // Room for a long path; the dialog says when a choice does not fit.
    std::vector<char> buffer(32768, '\0');
    initialPath.copy(buffer.data(), buffer.size() - 1);
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner;
    ofn.lpstrFile = buffer.data();
    ofn.nMaxFile = static_cast<DWORD>(buffer.size());
    // A typed name need not exist: the dialog checks nothing.
    ofn.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    if (!::GetOpenFileNameA(&ofn))
        return std::nullopt;
    return std::string(buffer.data());
}

} // namespace

bool OpenFileDialog::Execute(HWND owner)
{
    const std::optional<std::string> chosen = m_chooser ? m_chooser(owner, m_fileName) : systemDialog(owner, m_fileName);
    if (!chosen)
        return false;
    m_fileName = *chosen;
    return true;
}

} // namespace sw::win
