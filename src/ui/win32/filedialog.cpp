/*
 * Runs the system's open dialog and folder chooser, or a chooser set in their place, and gives the
 * choice back as a byte string in the ANSI code page. An empty result means that nothing was
 * chosen. The folder chooser works through COM and UTF-16, so ComScope holds COM for the call,
 * ComPtr releases the interfaces, and wide() and narrow() convert the paths.
 */
#include "ui/win32/filedialog.h"

#include <commdlg.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <vector>

namespace sw::win {

namespace {

std::optional<std::string> systemDialog(HWND owner, const std::string& initialPath)
{
    // Room for a long path; the dialog says when a choice does not fit.
    std::vector<char> buffer(32768, '\0');
    // The last byte stays a null, so a path that is too long is cut but still ends properly.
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

// Releases a COM interface on every path.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr()
    {
        if (m_p)
            m_p->Release();
    }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    T* operator->() const { return m_p; }
    // For calls that hand out an interface. Use it while the pointer is empty: one already held
    // would be overwritten without its Release.
    T** out() { return &m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    T* m_p = nullptr;
};

std::wstring wide(const std::string& text)
{
    const int n = ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string narrow(const wchar_t* text)
{
    // With a length of -1 the count includes the null: "C:" gives 3, and the result is cut back to
    // 2. A count of 1 is an empty text and 0 a failure.
    const int n = ::WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1)
        return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_ACP, 0, text, -1, out.data(), n, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(n - 1));
    return out;
}

// The thread's COM, for as long as a dialog is open; left alone when the
// thread had it already.
class ComScope {
public:
    // COM already running in the same mode also counts as success and needs its own
    // CoUninitialize; after a failure, such as a thread in another mode, there must be none.
    ComScope() : m_ok(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
    ~ComScope()
    {
        if (m_ok)
            ::CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    bool m_ok;
};

std::optional<std::string> systemFolderDialog(HWND owner, const std::string& current)
{
    // Declared first and so destroyed last: the interfaces below are released while COM is still
    // up.
    const ComScope com;
    ComPtr<IFileDialog> dialog;
    if (FAILED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileDialog,
                                  reinterpret_cast<void**>(dialog.out()))))
        return std::nullopt;
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR);
    if (!current.empty()) {
        ComPtr<IShellItem> start;
        // A folder that does not exist yields no item, and the dialog then opens at a place of its
        // own choosing.
        if (SUCCEEDED(::SHCreateItemFromParsingName(wide(current).c_str(), nullptr, IID_IShellItem,
                                                    reinterpret_cast<void**>(start.out()))))
            dialog->SetFolder(start.operator->());
    }
    if (FAILED(dialog->Show(owner)))
        return std::nullopt; // cancelled, or no dialog
    ComPtr<IShellItem> chosen;
    if (FAILED(dialog->GetResult(chosen.out())))
        return std::nullopt;
    wchar_t* path = nullptr;
    if (FAILED(chosen->GetDisplayName(SIGDN_FILESYSPATH, &path)))
        return std::nullopt;
    std::string result = narrow(path);
    ::CoTaskMemFree(path);
    return result;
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

std::optional<std::string> FolderDialog::Execute(HWND owner, const std::string& current)
{
    return m_chooser ? m_chooser(owner, current) : systemFolderDialog(owner, current);
}

} // namespace sw::win
