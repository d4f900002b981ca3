// The personal playlist store on real files, and the M3U reader.
#include "core/uError.h"
#include "library/uSqlite.h"
#include "playlists/uUserPlaylists.h"
#include "LanguageGuard.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using namespace vopa;

namespace {

// An unopenable file gives an empty array, while a file that opens gives 32 bytes even when it
// holds nothing, so the two cases stay apart.
QByteArray FileHash(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// Every row of both tables and the schema, as text: "exactly as before" compares these.
QString Dump(const QString& file)
{
    sqlite3* db = nullptr;
    // Opened read-only, so taking a dump can neither create a missing database nor change the one
    // under test.
    sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    QString out;
    // The fixed sort orders make two dumps comparable as plain strings, whatever order the rows
    // were written in. The schema comes first, so a changed index or column shows up as well.
    const char* queries[] = {"SELECT type, name, sql FROM sqlite_master ORDER BY name",
                             "SELECT * FROM local_playlists ORDER BY uid",
                             "SELECT * FROM local_playlist_items ORDER BY uid"};
    for (const char* q : queries) {
        sqlite3_stmt* st = nullptr;
        // A table that does not exist leaves a marker in the text instead of ending the dump, so a
        // database without the schema can still be compared.
        if (sqlite3_prepare_v2(db, q, -1, &st, nullptr) != SQLITE_OK) {
            out += QStringLiteral("<no table>\n");
            continue;
        }
        while (sqlite3_step(st) == SQLITE_ROW) {
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
                // A NULL is written as a word, which keeps it apart from an empty string. Every
                // value is closed by a bar, so a playlist for 24 December 2026 at 23 h holds the
                // text "|2026-12-24|23|", which the tests search for.
                out += (t ? QString::fromUtf8(t) : QStringLiteral("NULL")) + u'|';
            }
            out += u'\n';
        }
        // SQLite refuses to close a connection that still has an open statement, so this has to
        // come before sqlite3_close.
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

// Runs SQL on a connection of its own, past the store, to plant rows the store would not write
// itself. The error text is copied before sqlite3_free releases it, and the connection is closed
// before the last assertion, because a failing ASSERT returns at once. That return leaves only
// this helper, not the test that called it.
void Exec(const QString& file, const char* sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.toUtf8().constData(), &db), SQLITE_OK);
    char* err = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &err);
    const std::string msg = err ? err : "";
    sqlite3_free(err);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << msg;
}

// Builds a step with a different number in every time field, so two swapped columns would show
// when a loaded item is compared with the saved one. The media uid follows from the title:
// Step("a") carries "media-a", which a test later looks for in the dump. The step's own uid is
// left unset, so a test that needs a known one fills it in.
TLocalPlaylistItem Step(const char* title, TMediaKind kind = mkMusic)
{
    TLocalPlaylistItem it;
    it.StepNumber = 99; // never stored as such: the list position counts
    it.Description = QString::fromUtf8(title);
    it.Year = 1984;
    it.Media.Kind = kind;
    it.Media.UID = QStringLiteral("media-") + QString::fromUtf8(title);
    it.Media.Title = QString::fromUtf8(title);
    it.Media.Artist = QStringLiteral("Artiest");
    it.Media.FileName = QStringLiteral("D:\\Muziek\\") + QString::fromUtf8(title) + QStringLiteral(".mp3");
    it.Media.DurationMs = 180000;
    it.Media.CueInMs = 100;
    it.Media.CueOutMs = 179000;
    it.Media.IntroMs = 9000;
    it.Media.OutroMs = 170000;
    it.Media.Bpm = 120.5;
    return it;
}

// Gives each test a store in a temporary folder of its own. FDir must stay declared before FStore,
// since the store's path is built from it and members are initialised in order of declaration.
class Playlists : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        FStore.EnsureStore();
    }
    QString File() const { return FStore.PlaylistDatabaseFile(); }
    // What the workspace's Save command does: replace the playlist of that hour if there is one.
    QString SaveAsCommand(const QDate& d, int h, const QList<TLocalPlaylistItem>& items)
    {
        // An empty uid means the hour is still free, so the last argument becomes false and a new
        // playlist is made. Otherwise the uid found is passed with true, and that playlist gets
        // the new steps.
        const QString target = FStore.FindPlaylistUID(d, h);
        return FStore.SavePlaylist(target, d, h, items, !target.isEmpty());
    }

    QTemporaryDir FDir;
    // Neither of these two folder levels exists yet, so SetUp also proves that EnsureStore creates
    // the whole path.
    TUserPlaylistStore FStore{FDir.filePath(QStringLiteral("nested/playlists"))};
    const QDate FDate{2026, 12, 24};
};

} // namespace

TEST_F(Playlists, StoreIsCreatedAndSchemaRunsAgainWithoutChange)
{
    EXPECT_TRUE(QFile::exists(File()));
    EXPECT_EQ(File(), FDir.filePath(QStringLiteral("nested/playlists/VOPA-Live-Playlists.db")));
    // Taken while the store has its schema but no rows, so it can serve at the end as the expected
    // content of a second, fresh store.
    const QString before = Dump(File());
    EXPECT_TRUE(before.contains(QStringLiteral("idx_local_playlist_schedule")));
    SaveAsCommand(FDate, 9, {Step("a")});
    const QString withData = Dump(File());
    FStore.EnsureStore();
    EXPECT_EQ(Dump(File()), withData);

    // An empty file in place of the database gets the schema too.
    QTemporaryDir other;
    // SQLite takes a file of zero bytes for a valid empty database, so the file's existence alone
    // does not prove that the tables are there.
    QFile empty(other.filePath(QStringLiteral("VOPA-Live-Playlists.db")));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    TUserPlaylistStore second(other.path());
    second.EnsureStore();
    EXPECT_EQ(Dump(second.PlaylistDatabaseFile()), before);
}

// Only the second step brings its own uid, which must come back unchanged; the others must have
// been given one by the time they are loaded. Every item goes in with step number 99 and comes out
// as 1, 2 and 3, from its place in the list.
TEST_F(Playlists, SaveLoadRoundTripWithStepNumbersFromOne)
{
    QList<TLocalPlaylistItem> items{Step("één"), Step("twee", mkJingle), Step("drie")};
    items[1].UID = QStringLiteral("{0000000A-0000-0000-0000-000000000001}");
    const QString uid = SaveAsCommand(FDate, 23, items);
    EXPECT_EQ(FStore.FindPlaylistUID(FDate, 23), uid);
    // The neighbouring hour and the same hour a day later both stay empty, so the lookup must
    // match on date and hour together.
    EXPECT_TRUE(FStore.FindPlaylistUID(FDate, 22).isEmpty());
    EXPECT_TRUE(FStore.FindPlaylistUID(FDate.addDays(1), 23).isEmpty());
    const auto loaded = FStore.LoadPlaylistItems(uid);
    ASSERT_EQ(loaded.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(loaded[i].StepNumber, i + 1);
        EXPECT_EQ(loaded[i].Media, items[i].Media);
        EXPECT_EQ(loaded[i].Description, items[i].Description);
        EXPECT_EQ(loaded[i].Year, 1984);
        EXPECT_FALSE(loaded[i].Played);
    }
    EXPECT_EQ(loaded[1].UID, items[1].UID);
    EXPECT_FALSE(loaded[0].UID.isEmpty());
    EXPECT_TRUE(FStore.LoadPlaylistItems(QString()).isEmpty());
    EXPECT_TRUE(Dump(File()).contains(QStringLiteral("|2026-12-24|23|")));
}

// The second save finds the first playlist through its date and hour and so reuses its uid. The
// new list is shorter on purpose: with two steps after three, a leftover third step would show in
// the count.
TEST_F(Playlists, TwoSavesForOneHourKeepOnePlaylistWithTheLastSteps)
{
    const QString first = SaveAsCommand(FDate, 8, {Step("a"), Step("b"), Step("c")});
    const QString second = SaveAsCommand(FDate, 8, {Step("x"), Step("y")});
    EXPECT_EQ(first, second);
    const QString dump = Dump(File());
    EXPECT_EQ(dump.count(QStringLiteral("|2026-12-24|8|")), 1);
    const auto items = FStore.LoadPlaylistItems(first);
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].Description, QStringLiteral("x"));
    EXPECT_EQ(items[1].Description, QStringLiteral("y"));
    // Searches the raw tables rather than the loaded list, so an old step that merely lost its
    // link to the playlist would be noticed too.
    EXPECT_FALSE(dump.contains(QStringLiteral("media-a")));
}

TEST_F(Playlists, FailedSaveLeavesTheDatabaseExactlyAsBefore)
{
    const QString kept = SaveAsCommand(FDate, 10, {Step("keep1"), Step("keep2")});
    const QString before = Dump(File());
    // An update whose playlist row is gone fails on the foreign key of its first step.
    EXPECT_THROW(FStore.SavePlaylist(QStringLiteral("{DEADBEEF-0000-0000-0000-000000000000}"), FDate, 11,
                                     {Step("lost")}, true),
                 ESqliteError);
    EXPECT_EQ(Dump(File()), before);
    // A step uid that already exists makes the third insert fail: the update and the delete
    // before it are rolled back too.
    const QString other = SaveAsCommand(FDate, 13, {Step("other")});
    // Dumped again because saving the 13 h playlist changed the database since the first dump.
    const QString before2 = Dump(File());
    QList<TLocalPlaylistItem> clash{Step("n1"), Step("n2"), Step("n3")};
    // The uid belongs to a step of another playlist, so deleting the old steps of the kept one
    // does not free it. The steps n1 and n2 go in first and n3 then fails, which leaves real work
    // to roll back.
    clash[2].UID = FStore.LoadPlaylistItems(other)[0].UID;
    clash[0].UID = QStringLiteral("{00000000-0000-0000-0000-0000000000AA}");
    try {
        // The save also tries to move the playlist from 10 h to 12 h, so the equal dumps below
        // prove that the playlist row went back as well as its steps.
        FStore.SavePlaylist(kept, FDate, 12, clash, true);
        FAIL() << "no error";
    } catch (const ESqliteError& e) {
        // The word comes from SQLite's message for a duplicate key and shows that the save failed
        // for the intended reason.
        EXPECT_TRUE(e.Message().contains(QStringLiteral("UNIQUE"))) << e.Message().toStdString();
    }
    EXPECT_EQ(Dump(File()), before2);
    EXPECT_EQ(FStore.LoadPlaylistItems(kept).size(), 2);
}

TEST_F(Playlists, DeleteRemovesTheStepsToo)
{
    const QString a = SaveAsCommand(FDate, 1, {Step("a"), Step("b")});
    const QString b = SaveAsCommand(FDate, 2, {Step("c")});
    FStore.DeletePlaylist(a);
    EXPECT_TRUE(FStore.FindPlaylistUID(FDate, 1).isEmpty());
    EXPECT_TRUE(FStore.LoadPlaylistItems(a).isEmpty());
    const QString dump = Dump(File());
    // The uid may not occur anywhere in either table, which also rules out steps that still point
    // to the deleted playlist.
    EXPECT_FALSE(dump.contains(a));
    EXPECT_TRUE(dump.contains(b));
    EXPECT_EQ(FStore.LoadPlaylistItems(b).size(), 1);
}

TEST_F(Playlists, StoredValuesAreReadLeniently)
{
    // The item rows name no columns, so their 16 values must follow the table's column order; a
    // column added to the table breaks these inserts. The fourth value is the media kind: 5 must
    // read as mkJingle and -3 as mkMusic. In the first row the NULL numbers must read as 0 and the
    // NULL artist as an empty text.
    Exec(File(), R"(
INSERT INTO local_playlists(uid, name, scheduled_date, scheduled_hour) VALUES ('p', 'p', '2026-12-24', 5);
INSERT INTO local_playlist_items VALUES ('s1', 'p', 1, 5, NULL, NULL, NULL, NULL, 'f.mp3', NULL, NULL, NULL, NULL,
  NULL, NULL, 'd');
INSERT INTO local_playlist_items VALUES ('s2', 'p', 2, -3, 'm', 'a', 't', 2001, 'g.mp3', 5, 6, 7, 8, 9, 99.5, 'e');
)");
    const auto items = FStore.LoadPlaylistItems(FStore.FindPlaylistUID(FDate, 5));
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].Media.Kind, mkJingle);
    EXPECT_EQ(items[0].Media.DurationMs, 0);
    EXPECT_EQ(items[0].Media.Bpm, 0.0);
    EXPECT_TRUE(items[0].Media.Artist.isEmpty());
    EXPECT_EQ(items[0].Year, 0);
    EXPECT_EQ(items[1].Media.Kind, mkMusic);
    // The numbers 5 to 9 fill neighbouring columns, so reading one column too early or too late
    // would give 8 or 99.5 here instead of 9.
    EXPECT_EQ(items[1].Media.OutroMs, 9);
}

TEST_F(Playlists, NewUidIsABracedUpperCaseGuid)
{
    const QRegularExpression form(QStringLiteral("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$"));
    // A set drops duplicates, so a uid handed out twice would leave fewer than 1000 entries.
    QSet<QString> seen;
    for (int i = 0; i < 1000; ++i) {
        const QString uid = NewUID();
        EXPECT_TRUE(form.match(uid).hasMatch()) << uid.toStdString();
        seen.insert(uid);
    }
    EXPECT_EQ(seen.size(), 1000);
}

TEST_F(Playlists, BadStoresGiveClearErrors)
{
    // A file where the folder should be.
    QFile blocker(FDir.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The folder cannot be made because its parent is a plain file. The message has to name the
    // path, so that the user can tell which setting is wrong.
    TUserPlaylistStore blocked(FDir.filePath(QStringLiteral("file/sub")));
    try {
        blocked.EnsureStore();
        FAIL() << "no error";
    } catch (const EVopaError& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("file/sub"))) << e.Message().toStdString();
    }
    EXPECT_THROW(TUserPlaylistStore(QString()).EnsureStore(), EVopaError);

    // No folder: every operation refuses, and no database appears in the working folder.
    {
        // The messages are compared word for word, so the interface language is pinned to English
        // for this block.
        const test::LanguageGuard english(2);
        QTemporaryDir work;
        const QString before = QDir::currentPath();
        // An empty working folder makes a stray database visible: a store that joined its file
        // name to an empty folder would create the file right here.
        ASSERT_TRUE(QDir::setCurrent(work.path()));
        // A name of blanks counts as no folder. The object is built outside the try blocks, so the
        // constructor has to accept it and the refusal must come from the operations.
        const TUserPlaylistStore none{QStringLiteral("  ")};
        const std::function<void()> operations[] = {
            [&] { none.EnsureStore(); },
            [&] { none.FindPlaylistUID(FDate, 9); },
            [&] { none.LoadPlaylistItems(QStringLiteral("{X}")); },
            [&] { none.SavePlaylist(QString(), FDate, 9, {Step("a")}, false); },
            [&] { none.DeletePlaylist(QStringLiteral("{X}")); },
        };
        for (std::size_t i = 0; i < std::size(operations); ++i) {
            try {
                operations[i]();
                // Records the failure and carries on, unlike FAIL, so the remaining operations are
                // still tried and the working folder is put back afterwards.
                ADD_FAILURE() << "operation " << i << ": no error";
            } catch (const EVopaError& e) {
                EXPECT_EQ(e.Message(), QStringLiteral("No playlist folder has been configured.")) << i;
            }
        }
        EXPECT_TRUE(QDir(work.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
        // Has to happen before the block ends, because the temporary folder is removed there and
        // should no longer be the current one.
        QDir::setCurrent(before);
    }

    // A corrupt database file: an error, and the file is left as it was.
    QTemporaryDir dir;
    QFile corrupt(dir.filePath(QStringLiteral("VOPA-Live-Playlists.db")));
    ASSERT_TRUE(corrupt.open(QIODevice::WriteOnly));
    // 8192 equal letters are not a SQLite header, so the file is neither empty nor a database. The
    // hash taken before and after shows that neither failed call wrote to it.
    corrupt.write(QByteArray(8192, 'z'));
    corrupt.close();
    const QByteArray hash = FileHash(corrupt.fileName());
    TUserPlaylistStore bad(dir.path());
    EXPECT_THROW(bad.EnsureStore(), ESqliteError);
    EXPECT_THROW(bad.SavePlaylist(QString(), FDate, 1, {Step("a")}, false), ESqliteError);
    EXPECT_EQ(FileHash(corrupt.fileName()), hash);
}

// Another program holds a write lock for 2 s: the save waits and then succeeds. Held beyond the
// 15 s busy time-out, the save fails with the engine's message and nothing is lost.
TEST_F(Playlists, ConcurrentWriterMakesASaveWait)
{
    const QString kept = SaveAsCommand(FDate, 6, {Step("kept")});
    auto hold = [&](int ms, std::atomic<bool>& locked) {
        sqlite3* db = nullptr;
        sqlite3_open(File().toUtf8().constData(), &db);
        // BEGIN IMMEDIATE takes the write lock at once instead of at the first write. The row
        // stays uncommitted during the sleep, so the store's save meets a transaction that is
        // really under way.
        sqlite3_exec(db, "BEGIN IMMEDIATE; INSERT INTO local_playlists(uid, name, scheduled_date, scheduled_hour) "
                         "VALUES ('other', 'other', '2026-12-25', 0);",
                     nullptr, nullptr, nullptr);
        // Set only once the lock is requested and the row inserted; the test waits for it, as a
        // save started earlier could slip in before the other writer.
        locked = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    };
    {
        std::atomic<bool> locked{false};
        // A thread copies its arguments and an atomic cannot be copied, so the flag has to go in
        // by std::ref.
        std::thread writer(hold, 2000, std::ref(locked));
        while (!locked)
            std::this_thread::yield();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_NO_THROW(SaveAsCommand(FDate, 7, {Step("waited")}));
        // The clock starts a little after the writer began its 2000 ms of sleep, so the measured
        // wait can be somewhat shorter. The 500 ms of slack allows for that while still proving
        // that the save waited.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
        writer.join();
        EXPECT_EQ(FStore.LoadPlaylistItems(FStore.FindPlaylistUID(FDate, 7)).size(), 1);
        EXPECT_FALSE(FStore.FindPlaylistUID(QDate(2026, 12, 25), 0).isEmpty()); // the other's row too
    }
    {
        const QString before = Dump(File());
        std::atomic<bool> locked{false};
        auto holdExclusive = [&] {
            sqlite3* db = nullptr;
            sqlite3_open(File().toUtf8().constData(), &db);
            sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
            locked = true;
            // 16.5 s outlasts the 15 s time-out by 1.5 s, so the save gives up while the lock is
            // still held.
            std::this_thread::sleep_for(std::chrono::milliseconds(16500));
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(db);
        };
        std::thread writer(holdExclusive);
        while (!locked)
            std::this_thread::yield();
        try {
            // Calls the store directly with the known uid, so it is the save that runs into the
            // time-out and not the lookup SaveAsCommand does first.
            FStore.SavePlaylist(kept, FDate, 6, {Step("blocked")}, true);
            // FAIL would return from the test here and destroy a thread that was not joined, which
            // ends the whole program.
            ADD_FAILURE() << "no error";
        } catch (const ESqliteError& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("database is locked"));
        }
        // The dump must wait for this, because Dump sets no busy time-out and would not get past a
        // lock that is still held.
        writer.join();
        EXPECT_EQ(Dump(File()), before);
    }
}

// --- M3U ---

class M3U : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(FDir.isValid()); }
    // Writes the bytes without text translation, so line ends and byte-order marks reach the
    // reader exactly as given. With the default name each call replaces the previous list. The
    // file is closed when f goes out of scope, before the caller reads it. EXPECT is used because
    // ASSERT cannot return from a function with a result.
    QString Write(const QByteArray& bytes, const char* name = "list.m3u8")
    {
        const QString path = FDir.filePath(QString::fromUtf8(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    QTemporaryDir FDir;
};

TEST_F(M3U, ExtinfTitleBeforeARelativePath)
{
    // Four paths in four forms: relative, relative with backslashes and a parent folder, absolute
    // between blanks, and a drive path on a last line without a line end. The lower-case tag must
    // be taken as a tag too, not as a file name.
    const QString file = Write("#EXTM3U\r\n#EXTINF:215,Édith Piaf - La vie en rose\r\nmusic/La vie.mp3\r\n"
                               "#extinf:-1\r\n..\\other\\Song.flac\r\n  /abs/path/x.ogg  \r\nD:\\Muziek\\y.wav");
    const auto steps = ReadM3U(file);
    ASSERT_EQ(steps.size(), 4);
    EXPECT_EQ(steps[0].Description, QStringLiteral("Édith Piaf - La vie en rose"));
    EXPECT_EQ(steps[0].Media.FileName, FDir.path() + QStringLiteral("/music/La vie.mp3"));
    EXPECT_EQ(steps[0].Media.Title, QStringLiteral("La vie"));
    EXPECT_EQ(steps[0].Media.Kind, mkMusic);
    EXPECT_EQ(steps[0].StepNumber, 1);
    // The text after the comma is kept whole as the description. It is not split at the dash into
    // artist and title, and the 215 seconds in front of it are not taken as the duration.
    EXPECT_TRUE(steps[0].Media.Artist.isEmpty());
    EXPECT_EQ(steps[0].Media.DurationMs, 0);
    // An EXTINF without a comma changes nothing; the title is the file name without extension.
    EXPECT_EQ(steps[1].Description, QStringLiteral("Song"));
    EXPECT_EQ(steps[1].Media.FileName, QDir::cleanPath(FDir.path() + QStringLiteral("/../other/Song.flac")));
    EXPECT_EQ(steps[2].Media.FileName, QStringLiteral("/abs/path/x.ogg"));
    EXPECT_EQ(steps[2].Description, QStringLiteral("x"));
    // A drive path counts as absolute: it is not joined to the playlist's folder and keeps its
    // backslashes, unlike the relative path of the second step.
    EXPECT_EQ(steps[3].Media.FileName, QStringLiteral("D:\\Muziek\\y.wav"));
    EXPECT_EQ(steps[3].Media.Title, QStringLiteral("y"));
    EXPECT_EQ(steps[3].StepNumber, 4);
    EXPECT_NE(steps[0].UID, steps[1].UID);
}

TEST_F(M3U, LineEndsAndByteOrderMark)
{
    struct Case { const char* name; QByteArray bytes; int steps; };
    // A title with no file after it makes no step. In the mixed case the line feed followed by a
    // carriage return ends two lines; the empty one between them is skipped, which leaves three
    // steps.
    const Case cases[] = {
        {"only comments", "#EXTM3U\n# a comment\n#EXTINF:1,Title without file\n\n", 0},
        {"empty", "", 0},
        {"bom", "\xEF\xBB\xBF#EXTM3U\na.mp3\n", 1},
        {"bom only", "\xEF\xBB\xBF", 0},
        {"cr only", "#EXTINF:1,One\ra.mp3\rb.mp3\r", 2},
        {"mixed", "a.mp3\r\n\r\nb.mp3\n\rc.mp3", 3},
    };
    for (const auto& c : cases) {
        const auto steps = ReadM3U(Write(c.bytes));
        EXPECT_EQ(steps.size(), c.steps) << c.name;
    }
    // The literal is split because a hex escape takes in every hex digit that follows, and the "a"
    // of the file name is one.
    const auto bom = ReadM3U(Write("\xEF\xBB\xBF" "a.mp3"));
    EXPECT_EQ(bom[0].Media.FileName, FDir.path() + QStringLiteral("/a.mp3"));
    const auto cr = ReadM3U(Write("#EXTINF:1,One\ra.mp3\rb.mp3\r"));
    EXPECT_EQ(cr[0].Description, QStringLiteral("One"));
    // An EXTINF title serves only the next file, so the second step falls back on its own file
    // name.
    EXPECT_EQ(cr[1].Description, QStringLiteral("b"));
}

TEST_F(M3U, BadFilesFailAsAWhole)
{
    const test::LanguageGuard english(2);
    // The whole message: which error, and where.
    struct Case { const char* name; QByteArray bytes; const char* message; };
    const Case cases[] = {
        {"invalid utf-8", "a.mp3\n\xC3\x28.mp3\n", "Invalid UTF-8 text (byte 6)."},
        {"overlong", "a.mp3\n\xC0\xAF.mp3\n", "Invalid UTF-8 text (byte 6)."},
        {"latin-1", "caf\xE9.mp3\n", "Invalid UTF-8 text (byte 3)."},
        {"after a byte-order mark", "\xEF\xBB\xBF" "caf\xE9.mp3\n", "Invalid UTF-8 text (byte 6)."},
        {"nul", QByteArray("a.mp3\nb\0.mp3\n", 13), "The file contains a NUL character (byte 7); it is not a playlist."},
        {"control in path", "a.mp3\nb\x01x.mp3\n", "Line 2 holds characters that are not allowed in a path."},
        {"control in the third line", "#EXTM3U\na.mp3\nb\x7Fx.mp3\n",
         "Line 3 holds characters that are not allowed in a path."},
        {"a stream", "#EXTM3U\n#EXTINF:-1,Radio\nhttp://stream.example/live.mp3\n",
         "Line 3 is an internet address (http); a step must be a file."},
        {"https after a file", "a.mp3\nHTTPS://example/x.mp3\n", "Line 2 is an internet address (https); a step must be a file."},
        {"rtsp", "rtsp://cam/x\n", "Line 1 is an internet address (rtsp); a step must be a file."},
        {"file uri of latin-1", "file:///m/caf%E9.mp3\n", "Line 1 is a file address that is not valid UTF-8 text."},
        {"file uri hiding a line end", "file:///m/a%0Ab.mp3\n", "Line 1 holds characters that are not allowed in a path."},
        {"file uri of a folder", "a.mp3\nfile:///home/anna/\n", "Line 2 is a file address without a file."},
        {"file uri of nothing", "file://localhost\n", "Line 1 is a file address without a file."},
        {"line of a megabyte", "a.mp3\n" + QByteArray(1024 * 1024, 'x') + "\n", "Line 2 is too long (1048576 characters)."},
    };
    for (const auto& c : cases) {
        try {
            ReadM3U(Write(c.bytes));
            ADD_FAILURE() << c.name << ": no error";
        } catch (const EVopaError& e) {
            EXPECT_EQ(e.Message(), QString::fromUtf8(c.message)) << c.name;
        }
    }
    const QString missing = FDir.filePath(QStringLiteral("missing.m3u"));
    try {
        ReadM3U(missing);
        ADD_FAILURE() << "missing file: no error";
    } catch (const EVopaError& e) {
        // Only the start is compared, the path and a colon, because the rest is the reason for the
        // failure and its wording is not fixed here.
        EXPECT_TRUE(e.Message().startsWith(missing + QStringLiteral(": "))) << e.Message().toStdString();
    }

    // 50 MB: refused before it is read.
    const QString big = FDir.filePath(QStringLiteral("big.m3u"));
    QFile f(big);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Growing the file fills it with zeros without writing 50 MB by hand. Had the content been
    // examined first, the NUL error would appear instead of the size error expected below.
    ASSERT_TRUE(f.resize(50LL * 1024 * 1024));
    f.close();
    try {
        ReadM3U(big);
        ADD_FAILURE() << "no error";
    } catch (const EVopaError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("%1 is too large for a playlist (50 MB).").arg(big));
    }
}

// Media players write local files as percent-encoded file URIs; each becomes the path it names.
TEST_F(M3U, FileUrisBecomeLocalPaths)
{
    struct Case { const char* line; const char* path; const char* title; };
    // An encoded %23 becomes part of the name, while a plain "?" or "#" ends the path. The host
    // localhost is dropped, but another host such as studio stays as a network path with two
    // slashes in front. A drive letter loses the slash before it, and the old form "d|" becomes
    // "d:". The title is taken from the decoded name.
    const Case cases[] = {
        {"file:///home/anna/Muziek/Caf%C3%A9%20del%20Mar.mp3", "/home/anna/Muziek/Café del Mar.mp3", "Café del Mar"},
        {"FILE://localhost/home/anna/a%20b.flac", "/home/anna/a b.flac", "a b"},
        {"file:/srv/muziek/%23hashtag.ogg", "/srv/muziek/#hashtag.ogg", "#hashtag"},
        {"file:///srv/x.mp3?t=1#frag", "/srv/x.mp3", "x"},
        {"file:///C:/Muziek/%C3%89t%C3%A9.mp3", "C:/Muziek/Été.mp3", "Été"},
        {"file:///d|/Muziek/y.wav", "d:/Muziek/y.wav", "y"},
        {"file://studio/share/Muziek/z.mp3", "//studio/share/Muziek/z.mp3", "z"},
        {"file:///home/anna/Artist: Song.mp3", "/home/anna/Artist: Song.mp3", "Artist: Song"},
    };
    for (const auto& c : cases) {
        const auto steps = ReadM3U(Write(QByteArray("#EXTM3U\n") + c.line + "\n"));
        ASSERT_EQ(steps.size(), 1) << c.line;
        EXPECT_EQ(steps[0].Media.FileName, QString::fromUtf8(c.path)) << c.line;
        EXPECT_EQ(steps[0].Media.Title, QString::fromUtf8(c.title)) << c.line;
    }
    // A relative name with a colon is still a file beside the playlist, not a URL.
    const auto colon = ReadM3U(Write("Artist: Song.mp3\n"));
    EXPECT_EQ(colon[0].Media.FileName, FDir.path() + QStringLiteral("/Artist: Song.mp3"));
}
