// The windows need a QApplication for the whole run. The offscreen platform
// is the default here too (ctest sets it as well), and XDG_CONFIG_HOME points
// into a temporary folder so that nothing can reach the real user's registry.
// With SW_TEST_SCREEN (such as 1024x768) the offscreen platform gets one
// screen of that many pixels, with window frames; QT_SCALE_FACTOR comes from
// the environment as ever.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    std::string configHome = (std::filesystem::temp_directory_path() / "swui-config-XXXXXX").string();
    if (!mkdtemp(configHome.data()))
        return 2;
    setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (const char* screen = std::getenv("SW_TEST_SCREEN")) {
        int width = 0, height = 0;
        if (std::sscanf(screen, "%dx%d", &width, &height) != 2)
            return 2;
        const std::string config = configHome + "/screen.json";
        std::ofstream(config) << "{\"windowFrameMargins\": true, \"screens\": [{\"name\": \"small\", \"x\": 0, "
                              << "\"y\": 0, \"width\": " << width << ", \"height\": " << height
                              << ", \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}]}\n";
        setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).c_str(), 1);
    }

    int rc = 0;
    {
        QApplication app(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        ::testing::InitGoogleTest(&argc, argv);
        rc = RUN_ALL_TESTS();
    }
    std::error_code ec;
    std::filesystem::remove_all(configHome, ec);
    return rc;
}
