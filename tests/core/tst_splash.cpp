/*
 * Checks how long the splash form stays up, what its labels say and which version values the build
 * supplies. The form is reached through the static TSplash, so each splash test closes it before
 * it ends and the next one starts without a form.
 */
#include "core/uLanguage.h"
#include "core/uUtils.h"
#include "core/uVersionInfo.h"
#include "core/ui/uSplash.h"

#include <QLabel>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace vopa;

TEST(Splash, StaysAtLeastTheMinimumTime)
{
    TSplash::Show();
    ASSERT_NE(TSplash::Form(), nullptr);
    TSplashForm* first = TSplash::Form();
    TSplash::Show(); // already shown: the same form
    EXPECT_EQ(TSplash::Form(), first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->size(), QSize(480, 280));
    const auto start = TickCount64();
    TSplash::Close(400);
    EXPECT_GE(TickCount64() - start, 300); // shown a moment before Close was called
    EXPECT_EQ(TSplash::Form(), nullptr);
    TSplash::Close(400); // nothing shown: returns at once
}

TEST(Splash, AClickLetsItCloseAtOnce)
{
    TSplash::Show();
    // The click can only arrive if Close handles events while it waits; a plain sleep there would
    // break the 30000 ms limit below.
    QTimer::singleShot(50, [] {
        if (TSplashForm* f = TSplash::Form())
            QTest::mouseClick(f, Qt::LeftButton, {}, QPoint(300, 200));
    });
    const auto start = TickCount64();
    TSplash::Close(60000);
    EXPECT_LT(TickCount64() - start, 30000);
    EXPECT_EQ(TSplash::Form(), nullptr);
}

TEST(Splash, ShowsNameVersionAndLegalNotice)
{
    // Set before Show, because the version label is expected to start with the Dutch "Versie".
    SetCurrentLanguage(0);
    TSplash::Show();
    QStringList texts;
    for (const QLabel* l : TSplash::Form()->findChildren<QLabel*>())
        texts << l->text();
    TSplash::Close(0);
    EXPECT_TRUE(texts.contains("VOPA-Live"));
    EXPECT_TRUE(texts.contains("Versie " + VersionInfoValue("FileVersion")));
    EXPECT_TRUE(texts.contains(QStringLiteral("© 2026 VOPA-Live developers")));
}

TEST(VersionInfo, ValuesComeFromTheBuild)
{
    EXPECT_EQ(VersionInfoValue("ProductName"), "VOPA-Live");
    EXPECT_EQ(VersionInfoValue("FileVersion"), "2026.1.0.0");
    // Value names are matched without regard to case.
    EXPECT_EQ(VersionInfoValue("productversion"), "2026.1.0");
    EXPECT_FALSE(VersionInfoValue("LegalCopyright").isEmpty());
    EXPECT_EQ(VersionInfoValue("NoSuchValue"), "");
}
