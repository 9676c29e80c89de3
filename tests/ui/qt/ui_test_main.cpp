// The windows need a QApplication for the whole run. The offscreen platform
// is the default here too (ctest sets it as well), and XDG_CONFIG_HOME points
// into a temporary folder so that nothing can reach the real user's registry.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv)
{
    std::string configHome = (std::filesystem::temp_directory_path() / "swui-config-XXXXXX").string();
    if (!mkdtemp(configHome.data()))
        return 2;
    setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);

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
