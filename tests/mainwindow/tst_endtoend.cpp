// From search to sound: the demo station loaded into the library tabs, a search typed into the
// data source panel, Enter on the first result, player 1 picked in the dialog, play, and the test
// sink hears it.

#include "AudioCapture.h"
#include "TestSupport.h"
#include "audio/uAudio.h"
#include "core/uLanguage.h"
#include "core/uSettings.h"
#include "libraryui/uDataSource.h"
#include "libraryui/uLibraryView.h"
#include "mainwindow/uLoading.h"
#include "players/uDeck.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace vopa;
using namespace vopa::test;

namespace {

// The demo station, made once per build folder by the project's own tool.
QString DemoStation()
{
    const QString build = qEnvironmentVariable("VOPA_BUILD_DIR");
    if (build.isEmpty())
        return {};
    const QString folder = build + QStringLiteral("/test-demo-station");
    const QString done = folder + QStringLiteral("/.complete");
    if (QFileInfo::exists(done))
        return folder;
    QDir(folder).removeRecursively();
    const QString tool = build + QStringLiteral("/tools/make-demo-station");
    if (!QFileInfo(tool).isExecutable())
        return {};
    if (runProgram(tool, {folder}, nullptr, 240000) != 0)
        return {};
    QFile marker(done);
    if (!marker.open(QIODevice::WriteOnly))
        return {};
    return folder;
}

} // namespace

TEST(EndToEnd, SearchEnterPlayAndTheSinkHearsIt)
{
    VOPA_REQUIRE_PULSE();
    const QString station = DemoStation();
    ASSERT_FALSE(station.isEmpty()) << "make-demo-station did not produce the demo station";

    SetCurrentLanguage(0);
    QTemporaryDir dir;
    InstallSettings(std::make_unique<TSettings>(dir.filePath(QStringLiteral("settings.ini"))));
    Settings().UseDatabase = true;
    Settings().DbType = QStringLiteral("SQLite");
    Settings().DbFolder = station;
    Settings().AudioApi = QStringLiteral("WASAPI");
    auto engine = std::make_unique<TAudioEngine>();
    ASSERT_TRUE(engine->Start(Settings())) << engine->LastError().toStdString();
    InstallAudioEngine(std::move(engine));

    {
        QWidget window;
        window.resize(1400, 900);
        auto* layout = new QHBoxLayout(&window);
        auto* left = new QVBoxLayout;
        auto* decksRow = new QHBoxLayout;
        std::array<TfraDeck*, 3> decks{};
        for (int i = 0; i < 3; ++i) {
            decks[std::size_t(i)] = new TfraDeck(&window);
            decks[std::size_t(i)]->SetNumber(i + 1);
            decksRow->addWidget(decks[std::size_t(i)]);
        }
        left->addLayout(decksRow);
        auto* tabs = new QTabWidget(&window);
        auto* tsMusic = new QWidget;
        auto* tsJingles = new QWidget;
        tabs->addTab(tsMusic, QStringLiteral("Muziek"));
        tabs->addTab(tsJingles, QStringLiteral("Jingles"));
        left->addWidget(tabs, 1);
        layout->addLayout(left, 2);
        auto* card = new QWidget(&window);
        layout->addWidget(card, 1);

        QStringList messages;
        TLoading::THooks hooks;
        hooks.ShowStatusMessage = [&](const QString& AText) { messages << AText; };
        hooks.DeckCount = [] { return 3; };
        const TLibraryParts parts = WireLibrary({&window, tabs, tsMusic, tsJingles, card, decks}, hooks);
        window.show();
        ASSERT_TRUE(parts.View->DbOK()) << parts.View->MusicStatus()->text().toStdString();
        const int total = parts.View->MusicList()->model()->rowCount();
        ASSERT_GT(total, 100);
        EXPECT_EQ(tabs->tabText(0), QStringLiteral("   Muziek (%1)   ").arg(total));

        // Type the artist and title of a listed track, words swapped.
        const TMusicTrack* wanted = parts.View->Lists().MusicAtRow(total / 2);
        ASSERT_NE(wanted, nullptr);
        const QString term =
            wanted->Item.Title.section(u' ', 0, 0) + u' ' + wanted->Item.Artist.section(u' ', 0, 0);
        parts.Panel->SearchBox()->setFocus();
        QTest::keyClicks(parts.Panel->SearchBox(), term);
        QTRY_VERIFY_WITH_TIMEOUT(parts.View->MusicList()->model()->rowCount() < total, 3000);
        const int found = parts.View->MusicList()->model()->rowCount();
        ASSERT_GE(found, 1);

        // Enter on the first result, player 1 in the dialog.
        TMusicTrack first = *parts.View->Lists().MusicAtRow(0);
        parts.View->MusicList()->setFocus();
        parts.View->MusicList()->selectRow(0);
        QTimer picker;
        QStringList dialogButtons;
        QObject::connect(&picker, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            for (QPushButton* b : dialog->findChildren<QPushButton*>())
                dialogButtons << b->text();
            dialog->findChild<QPushButton*>(QStringLiteral("btnPlayer0"))->click();
        });
        picker.start(20);
        QTest::keyClick(parts.View->MusicList(), Qt::Key_Return);
        picker.stop();
        EXPECT_EQ(dialogButtons.value(0), QStringLiteral("Speler 1"));
        ASSERT_TRUE(messages.isEmpty()) << messages.join(u'\n').toStdString();
        ASSERT_EQ(decks[0]->Item().UID, first.Item.UID);

        // Play player 1 and listen on the test sink.
        PulseCapture capture;
        ASSERT_TRUE(capture.start());
        ASSERT_TRUE(decks[0]->Play());
        for (int i = 0; i < 40; ++i) { // about 1.6 s of 40 ms ticks
            decks[0]->UpdatePlayback(true);
            QTest::qWait(40);
        }
        const Signal heard = capture.stop();
        decks[0]->Stop();
        EXPECT_GT(peakOf(heard.samples), 0.05) << "the test sink heard nothing";
    }
    InstallAudioEngine(nullptr);
    InstallSettings(nullptr);
}
