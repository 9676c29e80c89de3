// The main window on a screen too small for it, under Wine: this program
// starts itself again on a Wine desktop of its own, of the size in
// SW_TEST_SCREEN ("1024x768"), with the resolution in SW_TEST_DPI, and the
// copy runs the tests. Wine takes both from the prefix's registry: the size
// of a named desktop from Software\Wine\Explorer\Desktops, the resolution
// from Control Panel\Desktop\LogPixels, read once when a process starts.
// The resolution is the whole prefix's, so it is put back as soon as the
// copy is over; the window tests, which start programs with windows, never
// run beside this one (their resource lock).
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

constexpr const char* kChildVariable = "SW_SCREEN_TEST_COPY";
constexpr const char* kDesktopsKey = "Software\\Wine\\Explorer\\Desktops";
constexpr const char* kDpiKey = "Control Panel\\Desktop";
// The tests' exit code for "skipped" (SKIP_RETURN_CODE in CMake).
constexpr int kSkipped = 77;

std::optional<DWORD> readDword(HKEY key, const char* name)
{
    DWORD value = 0;
    DWORD size = sizeof value;
    if (::RegGetValueA(key, nullptr, name, RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

// Sets the prefix's resolution for the life of the object, then puts the
// value that was there back (or removes it).
class PrefixDpi {
public:
    explicit PrefixDpi(DWORD dpi)
    {
        if (::RegCreateKeyExA(HKEY_CURRENT_USER, kDpiKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &m_key,
                              nullptr) != ERROR_SUCCESS) {
            m_key = nullptr;
            return;
        }
        m_old = readDword(m_key, "LogPixels");
        m_set = ::RegSetValueExA(m_key, "LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi),
                                 sizeof dpi) == ERROR_SUCCESS;
    }
    ~PrefixDpi()
    {
        if (!m_key)
            return;
        if (m_old)
            ::RegSetValueExA(m_key, "LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&*m_old), sizeof *m_old);
        else
            ::RegDeleteValueA(m_key, "LogPixels");
        ::RegCloseKey(m_key);
    }
    PrefixDpi(const PrefixDpi&) = delete;
    PrefixDpi& operator=(const PrefixDpi&) = delete;
    bool set() const { return m_set; }

private:
    HKEY m_key = nullptr;
    std::optional<DWORD> m_old;
    bool m_set = false;
};

bool underWine()
{
    return ::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
}

// Runs this program again, with its own arguments, on the desktop `name`;
// what it prints goes to a file and is printed here once it is over (a
// desktop's own process, started for the copy, would otherwise hold this
// program's output open). Its exit code, or 1.
int runCopyOnDesktop(const std::string& name, DWORD dpi)
{
    char temp[MAX_PATH] = {};
    char outputFile[MAX_PATH] = {};
    if (!::GetTempPathA(MAX_PATH, temp) || !::GetTempFileNameA(temp, "sws", 0, outputFile)) {
        std::printf("no temporary file for the tests' output\n");
        return 1;
    }
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE output = ::CreateFileA(outputFile, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (output == INVALID_HANDLE_VALUE) {
        std::printf("cannot write %s\n", outputFile);
        return 1;
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    std::string desktop = name;
    startup.lpDesktop = desktop.data();
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output;
    startup.hStdError = output;
    std::string line = ::GetCommandLineA();
    PROCESS_INFORMATION process{};
    int result = 1;
    {
        PrefixDpi prefixDpi(dpi);
        if (!prefixDpi.set()) {
            std::printf("cannot set the prefix's resolution\n");
        } else if (!::CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                                     &process)) {
            std::printf("cannot start the tests on desktop %s: error %lu\n", name.c_str(), ::GetLastError());
        } else {
            if (::WaitForSingleObject(process.hProcess, 90000) == WAIT_OBJECT_0) {
                DWORD code = 1;
                ::GetExitCodeProcess(process.hProcess, &code);
                result = static_cast<int>(code);
            } else {
                std::printf("the tests on desktop %s did not end within 90 s\n", name.c_str());
                ::TerminateProcess(process.hProcess, 99);
                ::WaitForSingleObject(process.hProcess, 10000);
            }
            ::CloseHandle(process.hThread);
            ::CloseHandle(process.hProcess);
        }
    }
    ::CloseHandle(output);
    if (std::FILE* f = std::fopen(outputFile, "rb")) {
        char buffer[4096];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            std::fwrite(buffer, 1, got, stdout);
        std::fclose(f);
    }
    ::DeleteFileA(outputFile);
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    if (std::getenv(kChildVariable)) {
        INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
        ::InitCommonControlsEx(&controls);
        ::testing::InitGoogleTest(&argc, argv);
        return RUN_ALL_TESTS();
    }
    // Listing the tests needs no screen.
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]).rfind("--gtest_list_tests", 0) == 0) {
            ::testing::InitGoogleTest(&argc, argv);
            return RUN_ALL_TESTS();
        }
    }
    const char* screen = std::getenv("SW_TEST_SCREEN");
    const char* dpi = std::getenv("SW_TEST_DPI");
    int width = 0;
    int height = 0;
    if (!screen || !dpi || std::sscanf(screen, "%dx%d", &width, &height) != 2 || std::atoi(dpi) <= 0) {
        std::printf("SW_TEST_SCREEN (WIDTHxHEIGHT) and SW_TEST_DPI name the screen to test on\n");
        return 1;
    }
    if (!underWine()) {
        std::printf("a desktop of a chosen size needs Wine: skipped\n");
        return kSkipped;
    }
    const std::string name = std::string("splicewright-") + screen + "-" + dpi;
    if (::RegSetKeyValueA(HKEY_CURRENT_USER, kDesktopsKey, name.c_str(), REG_SZ, screen,
                          static_cast<DWORD>(std::string(screen).size() + 1)) != ERROR_SUCCESS) {
        std::printf("cannot give desktop %s its size\n", name.c_str());
        return 1;
    }
    ::SetEnvironmentVariableA(kChildVariable, "1");
    return runCopyOnDesktop(name, static_cast<DWORD>(std::atoi(dpi)));
}
