#include "ui/win32/previewwindow.h"

#include <algorithm>

#include "core/errors.h"
#include "form/preview.h"
#include "ui/win32/messages.h"

namespace sw::win {

namespace {

// Its size at 96 dots per inch, the room round its controls, the heading's
// height, and the pages' share of the width.
constexpr int kWidth = 760;
constexpr int kHeight = 520;
constexpr int kMargin = 8;
constexpr int kHeadingHeight = 20;
constexpr int kPagesPercent = 25;

enum ControlId : int { idHeading = 200, idPages, idDiff };

std::wstring wide(const std::string& bytes)
{
    if (bytes.empty())
        return {};
    // With the length given, a NUL is a character like any other.
    const int size = static_cast<int>(bytes.size());
    const int length = ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, nullptr, 0);
    std::wstring text(static_cast<std::size_t>(std::max(length, 0)), L'\0');
    if (length > 0)
        ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, text.data(), length);
    return text;
}

// A fixed-pitch font for the diff at `dpi`, one that draws the CR's and
// the NUL's pictures where the system has one: an edit control takes no
// glyph from another font, and a missing one is drawn as an empty box.
HFONT createDiffFont(UINT dpi)
{
    const int height = -::MulDiv(9, static_cast<int>(dpi), 72);
    auto create = [height](const wchar_t* face) {
        return ::CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FIXED_PITCH | FF_MODERN, face);
    };
    HDC dc = ::GetDC(nullptr);
    HFONT chosen = nullptr;
    for (const wchar_t* face : {L"Consolas", L"Cascadia Mono", L"DejaVu Sans Mono", L"Lucida Console"}) {
        HFONT font = create(face);
        if (!font)
            continue;
        HGDIOBJ old = ::SelectObject(dc, font);
        wchar_t got[LF_FACESIZE] = {};
        ::GetTextFaceW(dc, LF_FACESIZE, got);
        const wchar_t pictures[] = {static_cast<wchar_t>(kShownCr), static_cast<wchar_t>(kShownNul)};
        WORD glyphs[2] = {};
        const bool drawsThem = ::GetGlyphIndicesW(dc, pictures, 2, glyphs, GGI_MARK_NONEXISTING_GLYPHS) == 2 &&
                               glyphs[0] != 0xFFFF && glyphs[1] != 0xFFFF;
        ::SelectObject(dc, old);
        if (drawsThem && ::lstrcmpiW(got, face) == 0) {
            chosen = font;
            break;
        }
        ::DeleteObject(font);
    }
    ::ReleaseDC(nullptr, dc);
    return chosen ? chosen : create(L"Courier New");
}

} // namespace

PreviewWindow::PreviewWindow(HWND owner)
{
    static const bool registered = registerWindowClass(kPreviewWindowClass, windowProc);
    (void)registered;
    m_dpi = dpiOf(owner);
    m_hwnd = ::CreateWindowExA(WS_EX_CONTROLPARENT, kPreviewWindowClass, "Splicewright: preview",
                               WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, scaled(kWidth, m_dpi),
                               scaled(kHeight, m_dpi), owner, nullptr, ::GetModuleHandleA(nullptr), this);
    if (!m_hwnd)
        throw AppError("The preview window could not be created");
    HINSTANCE instance = ::GetModuleHandleA(nullptr);
    heading = ::CreateWindowExA(0, "STATIC", "", WS_CHILD | WS_VISIBLE | SS_LEFTNOWORDWRAP | SS_NOPREFIX, 0, 0, 0, 0,
                                m_hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(idHeading)), instance, nullptr);
    pages = ::CreateWindowExA(WS_EX_CLIENTEDGE, "LISTBOX", "",
                              WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | WS_HSCROLL | LBS_NOTIFY |
                                  LBS_NOINTEGRALHEIGHT,
                              0, 0, 0, 0, m_hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(idPages)), instance,
                              nullptr);
    // No wrapping: a diff's columns line up.
    diff = ::CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"",
                             WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE |
                                 ES_READONLY | ES_AUTOHSCROLL | ES_AUTOVSCROLL,
                             0, 0, 0, 0, m_hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(idDiff)), instance,
                             nullptr);
    ::SendMessageW(diff, EM_SETLIMITTEXT, 0, 0); // as much as memory allows
    m_font = createMessageFont(m_dpi);
    setFontOnTree(m_hwnd, m_font);
    m_fixedFont = createDiffFont(m_dpi);
    if (m_fixedFont)
        ::SendMessageW(diff, WM_SETFONT, reinterpret_cast<WPARAM>(m_fixedFont), TRUE);
    setKeyHandler(m_hwnd, this);
    layOut();
    showPreview(nullptr, {});
}

PreviewWindow::~PreviewWindow()
{
    if (m_hwnd) {
        setKeyHandler(m_hwnd, nullptr);
        ::SetWindowLongPtrA(m_hwnd, GWLP_USERDATA, 0);
        ::DestroyWindow(m_hwnd);
    }
    if (m_font)
        ::DeleteObject(m_font);
    if (m_fixedFont)
        ::DeleteObject(m_fixedFont);
}

LRESULT CALLBACK PreviewWindow::windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        auto* self = static_cast<PreviewWindow*>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams);
        self->m_hwnd = hwnd;
        ::SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<PreviewWindow*>(::GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (!self)
        return ::DefWindowProcA(hwnd, message, wParam, lParam);
    return self->onMessage(message, wParam, lParam);
}

LRESULT PreviewWindow::onMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COMMAND:
        if (LOWORD(wParam) == idPages && HIWORD(wParam) == LBN_SELCHANGE) {
            guarded([&] { showDiff(static_cast<int>(::SendMessageA(pages, LB_GETCURSEL, 0, 0))); });
            return 0;
        }
        break;
    case WM_CLOSE:
        // Closed, it only goes out of sight: the next preview brings it back.
        ::ShowWindow(m_hwnd, SW_HIDE);
        return 0;
    case WM_SIZE:
        if (diff && wParam != SIZE_MINIMIZED)
            layOut();
        return 0;
    case WM_CTLCOLORSTATIC:
        // The read-only diff keeps the white of a field.
        if (reinterpret_cast<HWND>(lParam) == diff) {
            HDC dc = reinterpret_cast<HDC>(wParam);
            ::SetBkColor(dc, ::GetSysColor(COLOR_WINDOW));
            ::SetTextColor(dc, ::GetSysColor(COLOR_WINDOWTEXT));
            return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_WINDOW));
        }
        break;
    default:
        break;
    }
    return ::DefWindowProcA(m_hwnd, message, wParam, lParam);
}

void PreviewWindow::layOut()
{
    RECT client;
    ::GetClientRect(m_hwnd, &client);
    const int margin = scaled(kMargin, m_dpi);
    const int headingHeight = scaled(kHeadingHeight, m_dpi);
    const int width = std::max(0, static_cast<int>(client.right) - 2 * margin);
    const int top = margin + headingHeight;
    const int height = std::max(0, static_cast<int>(client.bottom) - top - margin);
    const int pagesWidth = width * kPagesPercent / 100;
    ::MoveWindow(heading, margin, margin, width, headingHeight, TRUE);
    ::MoveWindow(pages, margin, top, pagesWidth, height, TRUE);
    const int diffLeft = margin + pagesWidth + margin / 2;
    ::MoveWindow(diff, diffLeft, top, std::max(0, margin + width - diffLeft), height, TRUE);
}

std::wstring PreviewWindow::diffText(const std::string& bytes)
{
    std::wstring text;
    for (const wchar_t c : wide(bytes)) {
        if (c == L'\r')
            text += static_cast<wchar_t>(kShownCr);
        else if (c == L'\0')
            text += static_cast<wchar_t>(kShownNul);
        else if (c == L'\n')
            text += L"\r\n";
        else
            text += c;
    }
    return text;
}

std::wstring PreviewWindow::shownDiff() const
{
    const int length = ::GetWindowTextLengthW(diff);
    std::wstring text(static_cast<std::size_t>(std::max(length, 0)) + 1, L'\0');
    const int got = ::GetWindowTextW(diff, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(std::max(got, 0)));
    return text;
}

void PreviewWindow::showPreview(const JobPreview* preview, const std::string& startDir)
{
    m_preview = preview;
    m_paths = preview ? preview->pages() : std::vector<std::string>();
    ::SendMessageA(pages, WM_SETREDRAW, FALSE, 0);
    ::SendMessageA(pages, LB_RESETCONTENT, 0, 0);
    for (const std::string& path : m_paths)
        ::SendMessageA(pages, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(previewPageName(startDir, path).c_str()));
    ::SendMessageA(pages, WM_SETREDRAW, TRUE, 0);
    ::InvalidateRect(pages, nullptr, TRUE);
    ::SetWindowTextW(diff, L"");
    if (!preview) {
        setWindowText(heading, kNoPreviewHeading);
        return;
    }
    setWindowText(heading, previewHeading(m_paths.size()));
    if (!m_paths.empty()) {
        ::SendMessageA(pages, LB_SETCURSEL, 0, 0);
        showDiff(0);
    }
}

bool PreviewWindow::selectPage(const std::string& path)
{
    const auto it = std::find(m_paths.begin(), m_paths.end(), path);
    if (it == m_paths.end())
        return false;
    const int row = static_cast<int>(it - m_paths.begin());
    // Selecting from here sends no notification: the diff is shown here.
    if (::SendMessageA(pages, LB_GETCURSEL, 0, 0) != row) {
        ::SendMessageA(pages, LB_SETCURSEL, static_cast<WPARAM>(row), 0);
        showDiff(row);
    }
    return true;
}

std::string PreviewWindow::selectedPage() const
{
    const LRESULT row = ::SendMessageA(pages, LB_GETCURSEL, 0, 0);
    return row >= 0 && static_cast<std::size_t>(row) < m_paths.size() ? m_paths[static_cast<std::size_t>(row)]
                                                                     : std::string();
}

void PreviewWindow::showDiff(int row)
{
    if (!m_preview || row < 0 || static_cast<std::size_t>(row) >= m_paths.size()) {
        ::SetWindowTextW(diff, L"");
        return;
    }
    ::SetWindowTextW(diff, diffText(m_preview->diff(m_paths[static_cast<std::size_t>(row)])).c_str());
}

bool PreviewWindow::handleKey(const MSG& msg)
{
    // Tab goes between the list and the diff.
    if (msg.wParam != VK_TAB)
        return false;
    ::SetFocus(::GetFocus() == pages ? diff : pages);
    return true;
}

} // namespace sw::win
