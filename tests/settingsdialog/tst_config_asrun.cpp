// The settings dialog's as-run log tab offscreen: its texts and accessible names in the four
// languages, its settings written and read (an older settings file keeps loading), and the report
// exported to the file the presenter chose, on a job worker, with failures said on the tab.

#include "../asrun/AsRunCsvReader.h"
#include "../asrun/LoopbackHttp.h"
#include "TestSupport.h"
#include "asrun/uAsRunStore.h"
#include "asrun/uAsRunTracker.h"
#include "audio/uAudio.h"
#include "audio/uAudioProfiles.h"
#include "core/uLanguage.h"
#include "core/uSettings.h"
#include "core/ui/uTheme.h"
#include "settingsdialog/uConfig.h"
#include "settingsdialog/uConfigAsRun.h"
#include "settingsdialog/uConfigNowPlaying.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

using namespace vopa;
using namespace vopa::test;

// Each test runs against a fresh temporary directory that holds settings.ini, the audio profiles
// and the files a test writes. SetUp installs the settings, profile store and audio engine as
// process-wide objects, and Open then builds the dialog on top of them, so settings that a test
// wants to see in the fields must be in place before Open. Tests drive the pages through their own
// widgets and wait for background work by polling, while message texts collect in Boxes.
class ConfigAsRunTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        InstallSettings(std::make_unique<TSettings>(Dir.filePath("settings.ini")));
        InstallAudioProfileStore(std::make_unique<TAudioProfiles>(Dir.filePath("audioprofielen.ini")));
        InstallAudioEngine(std::make_unique<TAudioEngine>());
        SetCurrentLanguage(0);
        TThemeManager::LoadStyles();
        TThemeManager::Apply(QStringLiteral("Carbon"));
    }
    void TearDown() override
    {
        // The dialog goes first, while the engine, profile store and settings it was opened on are
        // still installed; the three are then taken away in the reverse order of SetUp.
        Dialog.reset();
        InstallAudioEngine(nullptr);
        InstallAudioProfileStore(nullptr);
        InstallSettings(nullptr);
        SetCurrentLanguage(0);
    }

    // A second call replaces the dialog, so a reference from an earlier call dangles afterwards.
    // The new dialog is fully constructed before the assignment destroys the old one.
    TfrmConfig& Open()
    {
        TfrmConfig::THooks hooks;
        // The hook stands in for a modal box, which would block an unattended run; it records the
        // text and answers No.
        hooks.Message = [this](QMessageBox::Icon, const QString& text, QMessageBox::StandardButtons) {
            Boxes << text;
            return QMessageBox::No;
        };
        Dialog = std::make_unique<TfrmConfig>(hooks, nullptr);
        Dialog->show();
        // Waits up to 20 seconds for the outputs while events keep running. It is EXPECT and not
        // ASSERT because ASSERT returns without a value, which a function with a return type does
        // not allow.
        EXPECT_TRUE(QTest::qWaitFor([this] { return !Dialog->OutputsPending(); }, 20000));
        return *Dialog;
    }

    QTemporaryDir Dir;
    std::unique_ptr<TfrmConfig> Dialog;
    QStringList Boxes;
};

TEST_F(ConfigAsRunTest, TheTabSpeaksEveryLanguageAndNamesEveryControl)
{
    // Indexed by language number, so the order must follow that of SetCurrentLanguage; 0 is Dutch.
    const QStringList expectedTabs = {QStringLiteral("Uitzendlog"), QStringLiteral("Journal"),
                                      QStringLiteral("As-run log"), QStringLiteral("Sendeprotokoll")};
    QStringList exportTexts;
    for (int language = 0; language < 4; ++language) {
        SCOPED_TRACE(language);
        // The dialog takes the language it is opened in.
        SetCurrentLanguage(language);
        TfrmConfig& d = Open();
        TAsRunSettingsPage* page = d.FAsRunPage;
        ASSERT_NE(page, nullptr);
        const int tab = d.pcConfig->indexOf(page);
        ASSERT_GE(tab, 0);
        EXPECT_EQ(d.pcConfig->tabText(tab).trimmed(), expectedTabs[language]);
        exportTexts << page->btnExport->text();
        const QList<QWidget*> controls = {
            page->edFolder, page->btnFolder,    page->seMinMusic,   page->seMinJingle, page->deFrom,
            page->deTo,     page->chkMusicOnly, page->chkSkipShort, page->btnExport,   page->lblExportStatus};
        for (QWidget* c : controls)
            EXPECT_FALSE(c->accessibleName().isEmpty()) << c->objectName().toStdString();
        // The now-playing tab: every control has a name.
        TNowPlayingSettingsPage* np = d.FNowPlayingPage;
        ASSERT_NE(np, nullptr);
        EXPECT_FALSE(d.pcConfig->tabText(d.pcConfig->indexOf(np)).trimmed().isEmpty());
        // The search is recursive, so widgets that Qt creates inside a control, such as the line
        // edit of a spin box, need a name as well. Labels are skipped unless their object name
        // ends in Answer, as those show a result and not a caption.
        for (QWidget* c : np->findChildren<QWidget*>()) {
            if (qobject_cast<QLabel*>(c) && !c->objectName().endsWith(QStringLiteral("Answer")))
                continue; // a row's label names its control
            EXPECT_FALSE(c->accessibleName().isEmpty()) << c->objectName().toStdString();
        }
    }
    // Four texts are left only if no two languages share one; a language falling back to another's
    // text would leave three.
    exportTexts.removeDuplicates();
    EXPECT_EQ(exportTexts.size(), 4);
}

TEST_F(ConfigAsRunTest, OkWritesTheNewKeysAndAnOlderSettingsFileLoadsWithTheDefaults)
{
    // A settings file of an older version: no as-run section at all.
    {
        // The enclosing block closes and flushes the file before Load reads it.
        QFile f(Dir.filePath("settings.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Algemeen]\r\nStationsnaam=Radio Oud\r\n");
    }
    Settings().Load();
    EXPECT_EQ(Settings().General.StationName, QStringLiteral("Radio Oud"));
    EXPECT_EQ(Settings().AsRun.Folder, Dir.filePath("asrun"));
    EXPECT_EQ(Settings().AsRun.MinMusicSec, 5);
    EXPECT_EQ(Settings().AsRun.MinJingleSec, 0);

    TfrmConfig& d = Open();
    TAsRunSettingsPage* page = d.FAsRunPage;
    // The field may show the platform's own separators, backslashes on Windows, while Dir.filePath
    // gives forward slashes.
    EXPECT_EQ(QDir::fromNativeSeparators(page->edFolder->text()), Dir.filePath("asrun"));
    page->edFolder->setText(Dir.filePath("station log"));
    page->seMinMusic->setValue(12);
    page->seMinJingle->setValue(1);
    d.btnOKClick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return d.Closed(); }, 20000));

    // A second object on the same file proves the values reached the disk; Settings() could still
    // hold them in memory only.
    TSettings reread(Dir.filePath("settings.ini"));
    reread.Load();
    EXPECT_EQ(reread.AsRun.Folder, Dir.filePath("station log"));
    EXPECT_EQ(reread.AsRun.MinMusicSec, 12);
    EXPECT_EQ(reread.AsRun.MinJingleSec, 1);
    EXPECT_EQ(reread.General.StationName, QStringLiteral("Radio Oud"));
}

TEST_F(ConfigAsRunTest, ExportWritesTheChosenFileOnAWorkerAndSaysWhyWhenItCannot)
{
    // Two music rows (one of them short) and a jingle on one day.
    const QString log = Dir.filePath("log");
    TAsRunTracker tracker;
    // A fixed offset of 3600 seconds, so 10:00 is 09:00 UTC whatever the time zone of the machine.
    const QDateTime base(QDate(2026, 3, 2), QTime(10, 0), Qt::OffsetFromUTC, 3600);
    std::int64_t ms = 0;
    // Reports an item as playing and, after length milliseconds, an empty observation on the same
    // slot to end it. Both clocks derive from the shared ms, so plays follow each other: Long runs
    // from 0 to 200000, Short to 202000 and Jingle to 205000.
    const auto play = [&](int slot, TMediaKind kind, const QString& title, std::int64_t length) {
        TAsRunSeen seen;
        seen.Active = seen.Playing = true;
        seen.Item.Kind = kind;
        seen.Item.Title = title;
        // The comma, quotes and accent make the CSV quoting and the encoding matter when the
        // artist is read back below.
        seen.Item.Artist = QStringLiteral("Stéphane, \"Le\" Artiste");
        tracker.Observe(slot, seen, {ms, base.addMSecs(ms), true, {}});
        ms += length;
        tracker.Observe(slot, TAsRunSeen{}, {ms, base.addMSecs(ms), true, {}});
    };
    play(0, mkMusic, QStringLiteral("Long"), 200000);
    play(1, mkMusic, QStringLiteral("Short"), 2000);
    play(TAsRunTracker::PadSlot(2), mkJingle, QStringLiteral("Jingle"), 3000);
    TAsRunStore(log).WriteRows(tracker.TakeWrites());

    TfrmConfig& d = Open();
    TAsRunSettingsPage* page = d.FAsRunPage;
    QString asked;
    QString target = Dir.filePath("report.csv");
    // Answers in place of the file dialog. It captures target by reference, so assigning target
    // later redirects the next export, and asked keeps the latest suggested name.
    page->SetHooks({{}, [&](const QString&, const QString& start) {
                        asked = start;
                        return target;
                    }});
    // Only the field is changed and OK is never pressed, so the export has to read the folder from
    // the page and not from the saved settings.
    page->edFolder->setText(log);
    page->deFrom->setDate(QDate(2026, 3, 1));
    page->deTo->setDate(QDate(2026, 3, 31));

    struct TCase
    {
        bool MusicOnly;
        bool SkipShort;
        QStringList Titles;
    };
    // Short lasts 2 seconds, under the default music minimum of 5, so only SkipShort removes it;
    // MusicOnly alone removes the jingle.
    const std::vector<TCase> cases = {
        {true, true, {QStringLiteral("Long")}},
        {true, false, {QStringLiteral("Long"), QStringLiteral("Short")}},
        {false, false, {QStringLiteral("Long"), QStringLiteral("Short"), QStringLiteral("Jingle")}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Titles.join(u',').toStdString());
        page->chkMusicOnly->setChecked(c.MusicOnly);
        page->chkSkipShort->setChecked(c.SkipShort);
        QTest::mouseClick(page->btnExport, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !page->Exporting(); }, 20000));
        // Every case exports to the same path, so an export must replace the previous one:
        // appended reports would give extra titles from the second case on.
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QList<QStringList> csv = ReadCsv(f.readAll());
        QStringList titles;
        // Row 0 is the header. Column 2 holds the artist and column 3 the title; value() gives an
        // empty string for a missing column, so a short row fails the comparison without an index
        // error.
        for (qsizetype i = 1; i < csv.size(); ++i) {
            titles << csv[i].value(3);
            EXPECT_EQ(csv[i].value(2), QStringLiteral("Stéphane, \"Le\" Artiste"));
        }
        EXPECT_EQ(titles, c.Titles);
        EXPECT_TRUE(page->lblExportStatus->text().contains(QString::number(c.Titles.size())))
            << page->lblExportStatus->text().toStdString();
    }
    // The suggested name carries the first and last day of the chosen range as yyyyMMdd.
    EXPECT_TRUE(asked.endsWith(QStringLiteral("asrun-20260301-20260331.csv"))) << asked.toStdString();

    // A file in a folder that does not exist: said on the tab, no message box.
    target = Dir.filePath("missing/folder/report.csv");
    QTest::mouseClick(page->btnExport, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->Exporting(); }, 20000));
    EXPECT_FALSE(QFile::exists(target));
    // A failed export must release the button too, or the user could not try another file.
    EXPECT_TRUE(page->btnExport->isEnabled());
    EXPECT_TRUE(page->lblExportStatus->text().startsWith(QStringLiteral("Export mislukt")))
        << page->lblExportStatus->text().toStdString();
    EXPECT_TRUE(Boxes.isEmpty());
}

TEST_F(ConfigAsRunTest, NowPlayingTestButtonsSendTheStationNameAndShowTheAnswerAndThePasswordIsKeptProtected)
{
    Settings().General.StationName = QStringLiteral("Radio Één");
    // Local servers that answer with a fixed status line, one success and one refusal, so both
    // outcomes are seen without a real service.
    TLoopbackHttp web("200 OK");
    TLoopbackHttp icecast("401 Unauthorized");
    TfrmConfig& d = Open();
    TNowPlayingSettingsPage* page = d.FNowPlayingPage;
    ASSERT_NE(page, nullptr);
    page->edHttpUrl->setText(QStringLiteral("http://127.0.0.1:%1/np").arg(web.Port()));
    page->edIcecastHost->setText(QStringLiteral("127.0.0.1"));
    page->seIcecastPort->setValue(icecast.Port());
    page->edIcecastMount->setText(QStringLiteral("/live"));
    page->edIcecastUser->setText(QStringLiteral("source"));
    page->edIcecastPassword->setText(QStringLiteral("hackme-42"));
    page->edFile->setText(Dir.filePath("np.txt"));
    page->edTemplate->setText(QStringLiteral("%artist% - %title%"));

    using P = TNowPlayingSettingsPage;
    // The three tests are started without waiting in between, so they may overlap; the wait below
    // ends only when none is still running.
    for (P::TTarget t : {P::tFile, P::tHttp, P::tIcecast})
        QTest::mouseClick(page->btnTest[std::size_t(t)], Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !page->Testing(P::tFile) && !page->Testing(P::tHttp) && !page->Testing(P::tIcecast); },
        20000));
    // Exactly one request is expected, and the ASSERT also guards the index on the next line.
    ASSERT_EQ(web.Requests.size(), 1);
    const QJsonObject json = QJsonDocument::fromJson(BodyOf(web.Requests[0])).object();
    EXPECT_EQ(json.value(QStringLiteral("title")).toString(), QStringLiteral("Radio Één"));
    EXPECT_EQ(page->lblTest[P::tHttp]->text(), QStringLiteral("Gelukt: HTTP/1.1 200 OK"));
    ASSERT_EQ(icecast.Requests.size(), 1);
    // The slash becomes %2F, the space %20, and É and é their UTF-8 bytes C3 89 and C3 A9. The
    // space that ends the expected text closes the request target, so no further parameter can
    // follow the song.
    EXPECT_TRUE(icecast.Requests[0].startsWith(
        "GET /admin/metadata?mount=%2Flive&mode=updinfo&charset=UTF-8&song=Radio%20%C3%89%C3%A9n "))
        << icecast.Requests[0].constData();
    EXPECT_TRUE(
        icecast.Requests[0].contains("Authorization: Basic " + QByteArray("source:hackme-42").toBase64()));
    EXPECT_EQ(page->lblTest[P::tIcecast]->text(), QStringLiteral("Mislukt: HTTP/1.1 401 Unauthorized"));
    QFile f(Dir.filePath("np.txt"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The station name fills the title and the artist is empty, so the template leaves its
    // separator in front. The Icecast song above has no such separator.
    EXPECT_EQ(QString::fromUtf8(f.readAll()), QStringLiteral(" - Radio Één"));
    EXPECT_TRUE(page->lblTest[P::tFile]->text().startsWith(QStringLiteral("Gelukt")));
    EXPECT_TRUE(Boxes.isEmpty());

    // OK: the password is in the file only protected, and reads back.
    d.btnOKClick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return d.Closed(); }, 20000));
    QFile ini(Dir.filePath("settings.ini"));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QByteArray text = ini.readAll();
    // The plain text must be absent from the whole file, not just from its own key; the reread
    // below shows that the stored form can still be turned back into the password.
    EXPECT_FALSE(text.contains("hackme-42"));
    EXPECT_TRUE(text.contains("IcecastWachtwoord=vopa1:"));
    TSettings reread(Dir.filePath("settings.ini"));
    reread.Load();
    EXPECT_EQ(reread.NowPlaying.IcecastPassword, QStringLiteral("hackme-42"));
    EXPECT_EQ(reread.NowPlaying.IcecastPort, icecast.Port());
    EXPECT_EQ(reread.NowPlaying.HttpUrl, QStringLiteral("http://127.0.0.1:%1/np").arg(web.Port()));
}
