// Now playing on a real Icecast 2 server (Debian's icecast2, started by the test services on
// loopback with a mount fed by ffmpeg), sent by the program's own wiring: the title shows on the
// server's status page once it has been heard for the delay, with its accents and ampersand whole;
// a wrong admin password is refused (401), said once in the status bar without the password and
// retried without a flood, and once the password is corrected the title on air arrives.

#include "IcecastServer.h"
#include "TestSupport.h"
#include "asrun/uAsRunRecords.h"
#include "core/uSettings.h"
#include "mainwindow/uNowPlayingWiring.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace vopa;
using namespace vopa::test;

namespace {

TAsRunRow Playing(const QString& AArtist, const QString& ATitle, std::int64_t AHeardMs,
                  const QDateTime& AStart)
{
    TAsRunRow row;
    row.Start = AStart;
    row.Artist = AArtist;
    row.Title = ATitle;
    row.HeardMs = AHeardMs;
    return row;
}

// Waits (event loop running) until the status page shows AExpected; the last title seen goes to
// ASeen.
bool WaitForTitle(const TIcecastServer& AServer, const QString& AExpected, QString& ASeen,
                  int ATimeoutMs = 15000)
{
    return QTest::qWaitFor(
        [&] {
            ASeen = AServer.StatusTitle().value_or(QStringLiteral("(no status page or mount)"));
            return ASeen == AExpected;
        },
        ATimeoutMs);
}

} // namespace

TEST(IcecastNowPlaying, TheStatusPageShowsTheTitleAfterTheDelayAndARefusedPasswordIsSaidOnceAndLosesNothing)
{
    VOPA_REQUIRE_ICECAST(server);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TSettings s(dir.filePath(QStringLiteral("settings.ini")));
    s.General.StationName = QStringLiteral("Radio Één");
    s.NowPlaying.DelaySec = 2;
    server.UseIn(s);
    QStringList messages;
    TNowPlayingWiring wiring([&](const QString& text) { messages << text; });
    wiring.ApplySettings(s);
    TNowPlayingTarget& ice = wiring.IcecastTarget();
    ASSERT_TRUE(ice.Enabled());

    // A mark of this run, so a title left by an earlier run cannot pass for this one.
    const QString run = QString::number(QDateTime::currentMSecsSinceEpoch());
    const QString artist = QStringLiteral("Björk & Sigur Rós");
    const QString title = QStringLiteral("Été à l'Opéra n°%1").arg(run);
    const QDateTime start = QDateTime::currentDateTime();
    std::int64_t now = 100000;

    // Heard for less than the delay: nothing goes out.
    wiring.Update({Playing(artist, title, 1500, start)}, true, now);
    QTest::qWait(300);
    EXPECT_FALSE(wiring.Announced().has_value());
    EXPECT_FALSE(ice.Busy());
    EXPECT_EQ(ice.Sent(), 0u);

    // Heard for the delay: the status page shows "artist - title" as sent.
    wiring.Update({Playing(artist, title, 2000, start)}, true, now += 500);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ice.Busy(); }, 15000));
    EXPECT_EQ(ice.Sent(), 1u) << messages.join(u'\n').toStdString();
    QString seen;
    EXPECT_TRUE(WaitForTitle(server, artist + QStringLiteral(" - ") + title, seen)) << seen.toStdString();
    EXPECT_TRUE(messages.isEmpty()) << messages.join(u'\n').toStdString();

    // A wrong admin password: the server refuses, the status bar says so once, without the password.
    const QString wrong = QStringLiteral("wrong-%1").arg(run);
    s.NowPlaying.IcecastPassword = wrong;
    wiring.ApplySettings(s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ice.Failing() && !ice.Busy(); }, 15000));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(QStringLiteral("Icecast"))) << messages[0].toStdString();
    EXPECT_TRUE(messages[0].contains(QStringLiteral("401"))) << messages[0].toStdString();
    EXPECT_FALSE(messages[0].contains(wrong));
    EXPECT_FALSE(messages[0].contains(server.AdminPassword));

    // The next title comes while the password is still wrong; retries after their pauses are
    // refused too, and not said again.
    const QString nextTitle = QStringLiteral("Ça ira & « bis » n°%1").arg(run);
    const QDateTime nextStart = start.addSecs(60);
    for (int retry = 0; retry < 3; ++retry) {
        wiring.Update({Playing(artist, nextTitle, 3000, nextStart)}, true,
                      now += TNowPlayingTarget::kLastRetryMs);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !ice.Busy(); }, 15000));
    }
    EXPECT_TRUE(ice.Failing());
    EXPECT_EQ(messages.size(), 1) << messages.join(u'\n').toStdString();
    EXPECT_EQ(server.StatusTitle().value_or(QString()), artist + QStringLiteral(" - ") + title)
        << "a refused request changed the title";

    // Corrected: the title on air now reaches the server without waiting for the next one.
    s.NowPlaying.IcecastPassword = server.AdminPassword;
    wiring.ApplySettings(s);
    EXPECT_TRUE(WaitForTitle(server, artist + QStringLiteral(" - ") + nextTitle, seen)) << seen.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ice.Busy(); }, 15000));
    EXPECT_FALSE(ice.Failing());
    EXPECT_EQ(messages.size(), 1) << messages.join(u'\n').toStdString();

    // Settings applied again unchanged send nothing more.
    const std::uint64_t sent = ice.Sent();
    wiring.ApplySettings(s);
    wiring.Update({Playing(artist, nextTitle, 4000, nextStart)}, true, now += 40);
    QTest::qWait(200);
    EXPECT_FALSE(ice.Busy());
    EXPECT_EQ(ice.Sent(), sent);
}
