// On a screen too small for the window at its specified size, the whole
// window is still reachable: its title bar on screen, every control inside
// the visible area and none covering another.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ui/qt/mainwindow.h"
#include "ui/qt/uitestsupport.h"

namespace {

class AnyScreen : public sw::uitest::SiteWindowTest {};

// The controls: every widget under the window that is not part of another
// control (the inner parts of a list or an edit field).
std::vector<QWidget*> controls(QWidget& window, const QWidget* panel)
{
    std::vector<QWidget*> result;
    for (QWidget* w : window.findChildren<QWidget*>()) {
        const QWidget* parent = w->parentWidget();
        if ((parent == &window || parent == panel) && !w->isWindow() && w->isVisible())
            result.push_back(w);
    }
    return result;
}

TEST_F(AnyScreen, EveryControlLiesInsideTheVisibleAreaAndNoneOverlapsAnother)
{
    sw::ui::TForm1& f = open();
    QTest::qWait(300); // the frame is fitted again a moment after showing

    const double scale = std::atof(std::getenv("QT_SCALE_FACTOR") ? std::getenv("QT_SCALE_FACTOR") : "1");
    const QRect available = f.screen()->availableGeometry();
    // The platform took the screen and scale asked for.
    const char* screenSize = std::getenv("SW_TEST_SCREEN");
    ASSERT_NE(screenSize, nullptr);
    int width = 0, height = 0;
    ASSERT_EQ(std::sscanf(screenSize, "%dx%d", &width, &height), 2);
    EXPECT_NEAR(available.width(), width / scale, 1.0);
    EXPECT_NEAR(available.height(), height / scale, 1.0);
    EXPECT_LT(f.zoom(), 1.0);

    // The title bar and the whole frame are on screen.
    EXPECT_TRUE(available.contains(f.frameGeometry())) << f.frameGeometry().x() << "," << f.frameGeometry().y() << " "
                                                      << f.frameGeometry().width() << "x" << f.frameGeometry().height();
    const QRect visible = QRect(f.mapToGlobal(QPoint(0, 0)), f.size()).intersected(available);

    const std::vector<QWidget*> all = controls(f, f.Panel1);
    ASSERT_GE(all.size(), 21u);
    for (QWidget* w : all) {
        const QRect r(w->mapToGlobal(QPoint(0, 0)), w->size());
        EXPECT_TRUE(visible.contains(r)) << w->objectName().toStdString();
    }
    for (std::size_t i = 0; i < all.size(); ++i) {
        for (std::size_t j = i + 1; j < all.size(); ++j) {
            QWidget* a = all[i];
            QWidget* b = all[j];
            if (a->isAncestorOf(b) || b->isAncestorOf(a))
                continue;
            const QRect ra(a->mapToGlobal(QPoint(0, 0)), a->size());
            const QRect rb(b->mapToGlobal(QPoint(0, 0)), b->size());
            EXPECT_FALSE(ra.intersects(rb)) << a->objectName().toStdString() << " and " << b->objectName().toStdString();
        }
    }
    // The texts are drawn smaller, not cut: each label shows all of its text.
    for (QLabel* label : {f.Label2, f.Label3, f.Label4, f.Label5, f.Label6})
        EXPECT_GE(label->width(), label->sizeHint().width()) << label->objectName().toStdString();
}

} // namespace
