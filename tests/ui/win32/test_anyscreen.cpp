// On a screen too small for the main window at its resolution (started so
// by screen_test_main.cpp), the whole window is still reachable: it fits
// the work area with its title bar, every control lies inside the visible
// client area, none covers another, and the texts are drawn smaller, not
// cut. The preview window beside it fits the work area too.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/registry_testing.h"
#include "ui/win32/controls.h"
#include "ui/win32/mainwindow.h"
#include "ui/win32/previewwindow.h"
#include "ui/win32/wintestsupport.h"

using sw::win::MainWindow;
using namespace sw::wintest;

namespace {

std::string describe(const RECT& r)
{
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right - r.left) + "x" +
           std::to_string(r.bottom - r.top);
}

bool inside(const RECT& outer, const RECT& inner)
{
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

RECT onScreen(HWND w)
{
    RECT r;
    ::GetWindowRect(w, &r);
    return r;
}

std::vector<HWND> descendants(HWND window)
{
    std::vector<HWND> all;
    ::EnumChildWindows(
        window,
        [](HWND child, LPARAM list) -> BOOL {
            if (::IsWindowVisible(child))
                reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&all));
    return all;
}

// The width the control's text takes in the control's font.
int textWidth(HWND control)
{
    const std::string text = textOf(control);
    HDC dc = ::GetDC(control);
    HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageA(control, WM_GETFONT, 0, 0)));
    SIZE extent{};
    ::GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &extent);
    ::SelectObject(dc, old);
    ::ReleaseDC(control, dc);
    return extent.cx;
}

// The picture buttons' edges as drawn: a picture too large for its button
// paints over them. The names of the buttons whose edges hold another
// colour than the edges' own.
std::vector<std::string> picturesOverTheirEdges(const MainWindow& window)
{
    const COLORREF edgeColours[] = {::GetSysColor(COLOR_3DHILIGHT), ::GetSysColor(COLOR_3DLIGHT),
                                    ::GetSysColor(COLOR_3DSHADOW), ::GetSysColor(COLOR_3DDKSHADOW)};
    std::vector<std::string> covered;
    const std::pair<const char*, HWND> buttons[] = {{"SpeedButton1", window.SpeedButton1},
                                                    {"SpeedButton2", window.SpeedButton2},
                                                    {"SpeedButton3", window.SpeedButton3},
                                                    {"SpeedButton4", window.SpeedButton4}};
    for (const auto& [name, button] : buttons) {
        ::RedrawWindow(button, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
        RECT r;
        ::GetClientRect(button, &r);
        HDC dc = ::GetDC(button);
        bool clean = true;
        for (int y = 0; y < r.bottom && clean; ++y) {
            for (int x = 0; x < r.right && clean; ++x) {
                const bool onEdge = x < 2 || y < 2 || x >= r.right - 2 || y >= r.bottom - 2;
                if (onEdge && std::find(std::begin(edgeColours), std::end(edgeColours), ::GetPixel(dc, x, y)) ==
                                  std::end(edgeColours))
                    clean = false;
            }
        }
        ::ReleaseDC(button, dc);
        if (!clean)
            covered.push_back(name);
    }
    return covered;
}

TEST(AnyScreen, TheWindowFitsTheWorkAreaWithEveryControlInsideAndNoneOverlapping)
{
    sw::test::ScratchRegistry registry;
    registry.clear();
    MainWindow window({"splicewright"});
    window.onClosed = [] {};
    window.show(SW_SHOWNORMAL);
    pumpFor(300);
    const HWND hwnd = window.hwnd();

    // The desktop has the size and resolution asked for.
    int width = 0;
    int height = 0;
    ASSERT_EQ(std::sscanf(std::getenv("SW_TEST_SCREEN"), "%dx%d", &width, &height), 2);
    const UINT dpi = sw::win::dpiOf(hwnd);
    EXPECT_EQ(dpi, static_cast<UINT>(std::atoi(std::getenv("SW_TEST_DPI"))));
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ASSERT_TRUE(::GetMonitorInfoA(::MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor));
    EXPECT_EQ(monitor.rcMonitor.right - monitor.rcMonitor.left, width);
    EXPECT_EQ(monitor.rcMonitor.bottom - monitor.rcMonitor.top, height);
    const RECT work = monitor.rcWork;

    // The form at the window's resolution (710 by 574 at 96 dots per inch)
    // would not fit: it is drawn smaller.
    const RECT outer = onScreen(hwnd);
    ASSERT_TRUE(::MulDiv(710, static_cast<int>(dpi), 96) > work.right - work.left ||
                ::MulDiv(574, static_cast<int>(dpi), 96) > work.bottom - work.top)
        << "the screen is not too small for the window";
    EXPECT_LT(outer.right - outer.left, ::MulDiv(710, static_cast<int>(dpi), 96));

    // The whole window, title bar included, is on screen.
    EXPECT_TRUE(inside(work, outer)) << "window " << describe(outer) << ", work area " << describe(work);
    TITLEBARINFO title{};
    title.cbSize = sizeof title;
    ASSERT_TRUE(::GetTitleBarInfo(hwnd, &title));
    EXPECT_TRUE(inside(work, title.rcTitleBar)) << "title bar " << describe(title.rcTitleBar);

    RECT client;
    ::GetClientRect(hwnd, &client);
    ::MapWindowPoints(hwnd, nullptr, reinterpret_cast<POINT*>(&client), 2);
    RECT visible;
    ::IntersectRect(&visible, &client, &work);

    const std::vector<HWND> all = descendants(hwnd);
    ASSERT_GE(all.size(), 23u);
    for (HWND w : all)
        EXPECT_TRUE(inside(visible, onScreen(w)))
            << classOf(w) << " \"" << textOf(w) << "\" at " << describe(onScreen(w)) << ", visible "
            << describe(visible);
    for (std::size_t i = 0; i < all.size(); ++i) {
        for (std::size_t j = i + 1; j < all.size(); ++j) {
            if (::IsChild(all[i], all[j]) || ::IsChild(all[j], all[i]))
                continue;
            RECT a = onScreen(all[i]);
            RECT b = onScreen(all[j]);
            RECT both;
            EXPECT_FALSE(::IntersectRect(&both, &a, &b))
                << classOf(all[i]) << " \"" << textOf(all[i]) << "\" " << describe(a) << " and " << classOf(all[j])
                << " \"" << textOf(all[j]) << "\" " << describe(b);
        }
    }

    // Each label shows all of its text, each button within its edges, the
    // check box beside its box.
    for (HWND w : {window.Label2, window.Label3, window.Label4, window.Label5, window.Label6})
        EXPECT_LE(textWidth(w), onScreen(w).right - onScreen(w).left) << textOf(w) << " in " << describe(onScreen(w));
    for (HWND w : {window.Button1, window.Button2, window.PreviewButton, window.undoButton})
        EXPECT_LE(textWidth(w) + 2 * ::GetSystemMetrics(SM_CXEDGE), onScreen(w).right - onScreen(w).left)
            << textOf(w) << " is " << textWidth(w) << " wide in " << describe(onScreen(w));
    // The pictures are drawn smaller with the form.
    EXPECT_EQ(picturesOverTheirEdges(window), std::vector<std::string>{});
    EXPECT_LE(textWidth(window.keepLineEnds) + ::GetSystemMetrics(SM_CXMENUCHECK),
              onScreen(window.keepLineEnds).right - onScreen(window.keepLineEnds).left);
}

// The preview window comes up beside the main one no larger than the work
// area, all of it on the screen.
TEST(AnyScreen, ThePreviewWindowFitsTheWorkArea)
{
    sw::test::ScratchRegistry registry;
    registry.clear();
    sw::test::TempDir tmp;
    const SmallSite site(tmp);
    MainWindow window({"splicewright"});
    window.onClosed = [] {};
    window.form().setJob(site.job());
    window.show(SW_SHOWNORMAL);
    pumpFor(100);
    ::SendMessageA(window.PreviewButton, BM_CLICK, 0, 0);
    ASSERT_TRUE(pumpUntil([&] { return !window.running(); }));
    pumpFor(100);

    const HWND view = window.previewWindow->hwnd();
    ASSERT_TRUE(::IsWindowVisible(view));
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ASSERT_TRUE(::GetMonitorInfoA(::MonitorFromWindow(view, MONITOR_DEFAULTTONEAREST), &monitor));
    EXPECT_TRUE(inside(monitor.rcWork, onScreen(view)))
        << "preview " << describe(onScreen(view)) << ", work area " << describe(monitor.rcWork);
}

} // namespace
