// TForm1 on Windows, the main window as plain Win32 controls: it draws a
// MainForm (form/mainform.h), which holds the job under the controls' names
// and decides what every handler does, and wires the controls to it. Before
// a handler runs, the window copies what the user typed into the form;
// afterwards it draws what the form changed. It never walks folders or
// reads files itself.
//
// Every control sits at a fixed place given at 96 dots per inch and scaled
// to the window's resolution, with a status line along the bottom. On a
// screen too small for that, the whole form is drawn smaller, down to half
// size, and the window is kept inside the screen's work area; a larger
// window gives its room to the two lists. Creating
// the window runs the creation handler: load the settings and, with four or
// more arguments, start the job given on the command line, which asks the
// program to end when it is over. Closing it saves the settings; when that
// fails the window stays.
//
// A run goes on a RunWorker's thread beside the window; what it posts back
// reaches the form, which says what GO reads, which controls are locked and
// what the status line shows. Closing the window, or a stop request from
// outside, during a run stops it after the page in hand and then closes.
// Preview and "Undo last run" go on the same thread; a preview's pages and
// diffs show in a PreviewWindow beside this one, which follows the caret's
// line in Files changed.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/jobsettings.h"
#include "core/runlog.h"
#include "engine/findfile.h"
#include "form/mainform.h"
#include "ui/win32/controls.h"
#include "ui/win32/filedialog.h"

namespace sw::win {

class MaskDialog;
class PreviewWindow;
class RunWorker;

class MainWindow : private MainFormHost, private KeyHandler {
public:
    // args: the process's arguments, the program name first. stopRequest,
    // when given, is a flag set from outside (a console event) that the
    // window watches: it then answers any box as Esc would, ends a run and
    // closes as the user would.
    explicit MainWindow(const std::vector<std::string>& args, const std::atomic<bool>* stopRequest = nullptr);
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    HWND hwnd() const { return m_hwnd; }
    void show(int how);

    // The add-mask dialog, created after this window; until it is set, the
    // add-mask button does nothing.
    void setMaskDialog(MaskDialog* dialog);
    MainForm& form() { return m_form; }
    // Appends a mask, unchanged, to the end of the mask list.
    void appendMask(const std::string& mask);

    bool running() const { return m_form.running(); }

    // The menu of a list of paths, about the caret's line or the selected
    // lines; a separator has no text.
    struct MenuItem {
        const char* text;
        bool enabled;
        std::function<void()> run;
    };
    std::vector<MenuItem> listMenu(HWND memo);
    // The counts of the run that goes, or went last.
    RunSummary summary() const;
    // The job of the run that goes or went last, as handed to the run.
    const JobSettings& runJob() const;
    // Called on the run's thread after every page and at every new mask.
    void setRunHook(std::function<void(const RunSummary&)> hook);

    // What ends the program: by default the message loop's end. The window
    // calls onClosed once the user closed it and the settings were saved,
    // onEndProgram when a command-line run is over (nothing saved).
    std::function<void()> onClosed;
    std::function<void()> onEndProgram;
    // Opens a page or folder named in the lists: by default with the
    // desktop's program for it.
    std::function<void(const std::string& path)> openPath;

    HWND Label4 = nullptr;
    HWND Memo1 = nullptr;
    HWND Label5 = nullptr;
    HWND Memo2 = nullptr;
    HWND SpeedButton4 = nullptr;
    HWND Button1 = nullptr;
    HWND Label3 = nullptr;
    HWND editdir = nullptr;
    HWND SpeedButton1 = nullptr;
    HWND Panel1 = nullptr;
    HWND Label1 = nullptr;
    HWND Button2 = nullptr;
    HWND Label2 = nullptr;
    HWND Edit1 = nullptr;
    HWND Edit2 = nullptr;
    HWND Label6 = nullptr;
    HWND ListBox1 = nullptr;
    HWND SpeedButton2 = nullptr;
    HWND SpeedButton3 = nullptr;
    HWND keepLineEnds = nullptr;
    // Below GO: runs the job without writing.
    HWND PreviewButton = nullptr;
    HWND undoButton = nullptr;
    HWND statusLine = nullptr;
    HWND toolTips = nullptr;

    // The pages of the last preview and the diff of the selected one.
    std::unique_ptr<PreviewWindow> previewWindow;

    OpenFileDialog OpenDialog2; // chooses the insert file
    FolderDialog StartDirDialog; // chooses the start directory

private:
    static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void createControls();
    // The resolution the form is drawn at: the window's own, or less where
    // the screen's work area is too small for the form.
    UINT fittingDpi() const;
    // The client area's specified size at 96 dots per inch.
    SIZE formClient96() const;
    void layOut();
    void placeOnScreen();
    void onCommand(int id, int code);
    void onClose();
    void watchStopRequest();
    // Runs a handler of the form through the guard, after copying what the
    // user typed into the form.
    template <class Handler>
    bool handle(Handler&& handler);
    void readControls(MainFormValues& values) const;
    void drawList();
    void showStatus();
    bool handleKey(const MSG& msg) override;
    // The lists of paths.
    static LRESULT CALLBACK memoProc(HWND memo, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR self);
    std::optional<std::string> pathAtCaret(HWND memo) const;
    void openPathAtCaret(HWND memo);
    // The preview shows the page of the caret's line in Files changed.
    void followCaret(HWND memo);
    // The preview window shows the form's preview, or that there is none.
    void showPreview();
    void showListMenu(HWND memo, LPARAM at);

    // MainFormHost
    void controlsChanged(const FormChanges& what) override;
    void showMessage(const std::string& text) override;
    void showError(std::exception_ptr error) override;
    std::optional<std::string> chooseInsertFile() override;
    std::optional<std::string> chooseStartFolder(const std::string& current) override;
    bool confirm(const std::string& question) override;
    void showMaskDialog() override;
    void startRun(const JobSettings& job) override;
    void startPreview(const JobSettings& job, JobPreview& preview) override;
    std::optional<std::uint64_t> pagesToUndo(const std::string& startDir) override;
    void startUndo(const std::string& startDir) override;
    void requestStop() override;
    RunProgress runProgress() const override;
    void runEnded() override;
    void endProgram() override;
    void closeWindow() override;

    HWND m_hwnd = nullptr;
    HFONT m_font = nullptr;
    UINT m_dpi = USER_DEFAULT_SCREEN_DPI; // the monitor's
    UINT m_formDpi = USER_DEFAULT_SCREEN_DPI; // the form's, no more than the monitor's
    SIZE m_frame{}; // the window's border and title bar
    HBRUSH m_hintBrush = nullptr;
    // The window is drawing the form's values: an edit then is not the user's.
    bool m_drawing = false;
    HWND m_lastFocus = nullptr;
    MainForm m_form;
    std::unique_ptr<TFindFile> m_ff;
    MaskDialog* m_maskDialog = nullptr;
    std::unique_ptr<RunWorker> m_worker;
    const std::atomic<bool>* m_stopRequest = nullptr;
    bool m_stopCloseAsked = false;
    // Where the caret was in Files changed when the preview last followed it.
    std::size_t m_previewCaret = static_cast<std::size_t>(-1);
};

} // namespace sw::win
