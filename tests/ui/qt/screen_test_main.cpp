// The main window on a small screen at a high scale factor: the offscreen
// platform is given one screen of SW_TEST_SCREEN pixels (such as 1024x768),
// with window frames, and QT_SCALE_FACTOR comes from the test's environment.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    std::string home = (std::filesystem::temp_directory_path() / "swscreen-XXXXXX").string();
    if (!mkdtemp(home.data()))
        return 2;
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    int width = 1024, height = 768;
    if (const char* screen = std::getenv("SW_TEST_SCREEN"))
        std::sscanf(screen, "%dx%d", &width, &height);
    const std::string config = home + "/screen.json";
    std::ofstream(config) << "{\"windowFrameMargins\": true, \"screens\": [{\"name\": \"small\", \"x\": 0, \"y\": 0, "
                          << "\"width\": " << width << ", \"height\": " << height
                          << ", \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}]}\n";
    setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).c_str(), 1);

    int rc = 0;
    {
        QApplication app(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        ::testing::InitGoogleTest(&argc, argv);
        rc = RUN_ALL_TESTS();
    }
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return rc;
}
