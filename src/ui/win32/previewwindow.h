// The diff view of a preview on Windows, a window beside the main one: a
// heading, on the left the pages that would change (by their names under
// the start directory), on the right the unified diff of the one selected
// in a read-only edit. The main window hands it the preview once it is
// over, selects the page of the line the caret is on in "Files changed",
// and empties it when the preview is dropped. The diff is the byte string
// the command-line tool's --diff gives; only here, at the edge, is it made
// text, in the ANSI code page as every text of the window, with a CR and a
// NUL shown as their control pictures (form/preview.h). The edit is a
// Unicode control, since those pictures lie outside any ANSI code page.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "ui/win32/controls.h"

namespace sw {
class JobPreview;
}

namespace sw::win {

inline constexpr const char* kPreviewWindowClass = "SplicewrightPreviewWindow";

class PreviewWindow : private KeyHandler {
public:
    // Created hidden, owned by `owner` (it stays above it and goes with it).
    explicit PreviewWindow(HWND owner);
    ~PreviewWindow() override;
    PreviewWindow(const PreviewWindow&) = delete;
    PreviewWindow& operator=(const PreviewWindow&) = delete;

    HWND hwnd() const { return m_hwnd; }

    // The preview to show, or none (the heading then says why it is empty).
    // It must stay until the next call.
    void showPreview(const JobPreview* preview, const std::string& startDir);
    // Selects a page of the preview and shows its diff; false when the
    // preview does not list it.
    bool selectPage(const std::string& path);
    // The page selected, or empty.
    std::string selectedPage() const;

    // The diff's bytes as the view shows them, line breaks as CR LF (what
    // a multi-line edit holds).
    static std::wstring diffText(const std::string& diff);
    // The text of the diff view, its line breaks as CR LF.
    std::wstring shownDiff() const;

    HWND heading = nullptr;
    HWND pages = nullptr;
    HWND diff = nullptr;

private:
    static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void layOut();
    void showDiff(int row);
    bool handleKey(const MSG& msg) override;

    HWND m_hwnd = nullptr;
    HFONT m_font = nullptr;
    HFONT m_fixedFont = nullptr;
    UINT m_dpi = USER_DEFAULT_SCREEN_DPI;
    const JobPreview* m_preview = nullptr;
    std::vector<std::string> m_paths;
};

} // namespace sw::win
