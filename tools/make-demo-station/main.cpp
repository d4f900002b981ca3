// make-demo-station: writes a small but complete station for newcomers and tests.
//
//   make-demo-station DIR                      Vopa-Audio.db plus generated audio in DIR/music, DIR/jingles
//   make-demo-station --settings DIR FILE.ini  a first-start settings file that points at DIR
//                                             (written only when FILE.ini does not exist yet)
//
// Audio is generated with ffmpeg (tones, chords, noise) and, when espeak-ng is installed,
// the jingles speak their own names. Everything is deterministic.
#include "library/uSqlite.h"
#include "library/uVopaSqlite.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QUuid>

#include <QHash>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

using namespace vopa;

namespace {

// Text goes out as UTF-8 whatever the console locale, and the flush lets progress lines show at
// once even when stdout is a pipe.
void Say(const QString& text)
{
    std::fputs(text.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Only prints, to stderr, with the program name in front. It does not end the run, so the caller
// still has to return its own exit code.
void Fail(const QString& text)
{
    std::fputs(("make-demo-station: " + text).toUtf8().constData(), stderr);
    std::fputc('\n', stderr);
}

// A version 5 UUID is a hash of namespace and name, so the same name gives the same uid in every
// run and rows can refer to each other without a lookup. The text keeps its braces and has
// upper-case hex digits. Callers put a kind in front of the name ("jingle", "group", the table
// name) so that equal names of different kinds do not share a uid.
QString Uid(const QString& name)
{
    // Changing this namespace changes every uid in the demo database.
    static const QUuid ns(QStringLiteral("{6f1c2a0e-3d4b-4c1e-9a57-0b8d2e7f4a11}"));
    return QUuid::createUuidV5(ns, name).toString().toUpper();
}

// A fixed sequence of pseudo-random numbers, so every demo station is the same.
class TSeq
{
public:
    // The seed alone fixes the whole sequence.
    explicit TSeq(quint32 seed) : FState(seed) {}
    quint32 Next()
    {
        // Relies on quint32 arithmetic wrapping modulo 2^32.
        FState = FState * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short cycles, so the lowest eight are
        // dropped; results are 24 bits wide.
        return FState >> 8;
    }
    // Both ends are included: Range(0, 30) has 31 possible results. hi must not be below lo, since
    // hi = lo - 1 would divide by zero.
    int Range(int lo, int hi) { return lo + int(Next() % quint32(hi - lo + 1)); }
    // The list must not be empty, because Range(0, -1) divides by zero. The result is a reference
    // into the list, so it is valid only as long as the list is.
    template <typename T>
    const T& Pick(const QList<T>& list) { return list[Range(0, int(list.size()) - 1)]; }

private:
    quint32 FState;
};

// Program and arguments go to QProcess separately, without a shell, so spaces, quotes and accents
// in titles or paths need no escaping.
struct TCommand
{
    QString Program;
    QStringList Args;
};
using TJob = QList<TCommand>; // run one after the other

// One generated audio file: its ffmpeg inputs, a filter chain over them ("[0]", "[1]" ...
// count from its own first input) and the options of its output file.
struct TAudioRecipe
{
    // One list of arguments per input. The position in this list is the number that Chain uses for
    // it.
    QList<QStringList> Inputs; // e.g. {"-f", "lavfi", "-i", "sine=f=440:d=3"}
    // Inner labels such as "[v3]" must be unique within one ffmpeg run, because all chains of a
    // batch end up in the same filter graph. The chain ends without an output label; BatchAudio
    // adds that.
    QString Chain;
    // The path comes last, since ffmpeg applies the options in front of an output file to that
    // file.
    QStringList Output; // metadata, codec, -t, path
};

// Several files per ffmpeg run: the start-up of ffmpeg costs more than a short file.
QList<TJob> BatchAudio(const QList<TAudioRecipe>& recipes, int perRun)
{
    // perRun must be at least 1, otherwise the loop below never moves on. The last run simply
    // takes what is left: 25 recipes with perRun 10 give runs of 10, 10 and 5.
    QList<TJob> jobs;
    for (qsizetype first = 0; first < recipes.size(); first += perRun) {
        // "-y" lets ffmpeg overwrite files from an earlier run instead of asking, which would
        // block a process that nobody answers.
        QStringList args{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                         QStringLiteral("-y")};
        QStringList chains;
        QStringList outputs;
        // Number of inputs already placed in this run by earlier recipes, which is also the ffmpeg
        // number of the next recipe's first input.
        int offset = 0;
        for (qsizetype i = first; i < std::min(recipes.size(), first + perRun); ++i) {
            const auto& recipe = recipes[i];
            QString chain = recipe.Chain;
            // Turns the recipe's own numbers into those of the whole run. With three inputs before
            // it, "[0][1][2]amix" becomes "[3:a][4:a][5:a]amix". The added ":a" selects the audio
            // stream and also keeps a rewritten label from matching a later replacement.
            for (qsizetype k = recipe.Inputs.size() - 1; k >= 0; --k)
                chain.replace(QStringLiteral("[%1]").arg(k), QStringLiteral("[%1:a]").arg(offset + k));
            for (const auto& in : recipe.Inputs)
                args << in;
            // Has to come after the replacement above, which still needs the offset of this
            // recipe's first input.
            offset += int(recipe.Inputs.size());
            // The output label uses the index in the whole recipe list, so it is unique within the
            // run, and the "-map" below picks the same label for this recipe's file.
            chains << chain + QStringLiteral("[o%1]").arg(i);
            outputs << QStringLiteral("-map") << QStringLiteral("[o%1]").arg(i) << recipe.Output;
        }
        // The order matters to ffmpeg: all inputs first, then the one filter graph that joins the
        // chains with semicolons, then each output with its own map and options.
        args << QStringLiteral("-filter_complex") << chains.join(u';') << outputs;
        jobs.append(TJob{{QStringLiteral("ffmpeg"), args}});
    }
    return jobs;
}

// Lets ffmpeg synthesise an input from a filter description, so no source audio is needed.
QStringList Lavfi(const QString& source)
{
    return {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source};
}

// The encoder is chosen by file extension. Any extension not listed, which here means "wav", gets
// 16-bit PCM.
QStringList CodecArgs(const QString& ext)
{
    if (ext == QLatin1String("mp3"))
        return {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-q:a"), QStringLiteral("6")};
    if (ext == QLatin1String("ogg"))
        return {QStringLiteral("-c:a"), QStringLiteral("libvorbis"), QStringLiteral("-q:a"), QStringLiteral("3")};
    if (ext == QLatin1String("m4a"))
        return {QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("128k")};
    if (ext == QLatin1String("flac"))
        return {QStringLiteral("-c:a"), QStringLiteral("flac")};
    return {QStringLiteral("-c:a"), QStringLiteral("pcm_s16le")};
}

// Runs the jobs on as many workers as there are cores; returns the number that failed.
int RunJobs(const QList<TJob>& jobs)
{
    // Shared counter from which the workers claim jobs. Each next++ hands out an index once, so no
    // job runs twice and jobs start in list order.
    std::atomic<int> next{0};
    std::atomic<int> failed{0};
    std::atomic<int> done{0};
    // idealThreadCount can be 1, and then two workers are still used. With an empty job list they
    // find nothing to claim and end at once.
    const int workers = std::max(2, QThread::idealThreadCount());
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w) {
        // Captures by reference, which holds because all threads are joined before these locals go
        // out of scope.
        threads.emplace_back([&] {
            for (int i = next++; i < jobs.size(); i = next++) {
                for (const auto& c : jobs[i]) {
                    // Each QProcess is created, used and destroyed within one worker thread;
                    // waitForFinished does its own waiting, so no event loop is needed there.
                    QProcess p;
                    // Error messages of ffmpeg and espeak-ng go straight to this program's stderr,
                    // while their normal output is thrown away.
                    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
                    p.setStandardOutputFile(QProcess::nullDevice());
                    p.start(c.Program, c.Args);
                    // A program that cannot be started, runs for more than two minutes, crashes or
                    // returns a non-zero code counts as failed. After a timeout the QProcess
                    // destructor kills what is still running.
                    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
                        ++failed;
                        // The later commands of the job are skipped, so a job adds at most one to
                        // the failures.
                        break;
                    }
                }
                ++done;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    return failed;
}

// Executed in this order; the index comes last because its table must exist. The lookup, group,
// palette and palette item inserts name no columns, so the column order and count here must match
// their bind numbers. The *_uid columns are plain text without foreign keys, so SQLite does not
// check the links.
const char* const kSchema[] = {
    "CREATE TABLE genres (uid TEXT PRIMARY KEY, name TEXT NOT NULL)",
    "CREATE TABLE languages (uid TEXT PRIMARY KEY, name TEXT NOT NULL)",
    "CREATE TABLE nationalities (uid TEXT PRIMARY KEY, name TEXT NOT NULL)",
    "CREATE TABLE tempos (uid TEXT PRIMARY KEY, name TEXT NOT NULL)",
    "CREATE TABLE music_voices (uid TEXT PRIMARY KEY, name TEXT NOT NULL)",
    "CREATE TABLE jingle_categories (uid TEXT PRIMARY KEY, name TEXT NOT NULL, color_hex TEXT)",
    "CREATE TABLE jingles_voices (uid TEXT PRIMARY KEY, name TEXT NOT NULL)",
    "CREATE TABLE music_tracks (uid TEXT PRIMARY KEY, artist TEXT, title TEXT, version TEXT, album TEXT, notes TEXT,"
    " year_released INTEGER, score INTEGER, bpm REAL, duration_ms INTEGER, cue_in_ms INTEGER, cue_out_ms INTEGER,"
    " intro1_ms INTEGER, outro_ms INTEGER, last_played_at TEXT, live INTEGER DEFAULT 1, active INTEGER DEFAULT 1,"
    " genre_uid TEXT, language_uid TEXT, nationality_uid TEXT, tempo_uid TEXT, music_voice_uid TEXT,"
    " file_path TEXT NOT NULL, file_name TEXT NOT NULL)",
    "CREATE TABLE jingles (uid TEXT PRIMARY KEY, name TEXT NOT NULL, description TEXT, notes TEXT, energy INTEGER,"
    " duration_ms INTEGER, cue_in_ms INTEGER, cue_out_ms INTEGER, intro_ms INTEGER, outro_ms INTEGER,"
    " live INTEGER DEFAULT 1, active INTEGER DEFAULT 1, jingle_category_uid TEXT, jingle_voice_uid TEXT,"
    " file_path TEXT NOT NULL, file_name TEXT NOT NULL)",
    "CREATE TABLE jinglepalette_groups (uid TEXT PRIMARY KEY, name TEXT NOT NULL, enabled INTEGER NOT NULL,"
    " sort_order INTEGER NOT NULL)",
    "CREATE TABLE jingle_palettes (uid TEXT PRIMARY KEY, name TEXT NOT NULL, rows_count INTEGER, columns_count INTEGER,"
    " enabled INTEGER NOT NULL, sort_order INTEGER NOT NULL, group_uid TEXT, pallettype TEXT)",
    "CREATE TABLE jingle_palette_items (palette_uid TEXT NOT NULL, pad_position INTEGER NOT NULL, jingle_uid TEXT,"
    " pad_label TEXT, color_hex TEXT, icon_symbol TEXT)",
    "CREATE INDEX idx_music_artist ON music_tracks(artist)",
};

// Contents of one simple lookup table: each name becomes a row, with a uid derived from table and
// name.
struct TLookup
{
    QString Table;
    // Must be unique within the table, since a repeated name would give the same primary key
    // twice.
    QStringList Names;
    // Either empty or as long as Names, because both are read with the same index.
    QStringList Colors; // jingle_categories only
};

// The order of the names matters: MakeStation picks rows by position, for instance tempos 0, 1 and
// 2 for slow, medium and fast. The table names must also match the keys it uses later, as an
// unknown key yields an empty list.
QList<TLookup> Lookups()
{
    return {
        {QStringLiteral("genres"),
         {QStringLiteral("Pop"), QStringLiteral("Rock"), QStringLiteral("Chanson"), QStringLiteral("Schlager"),
          QStringLiteral("Jazz"), QStringLiteral("Dance"), QStringLiteral("Soul"), QStringLiteral("Country")},
         {}},
        {QStringLiteral("languages"),
         {QStringLiteral("Nederlands"), QStringLiteral("Frans"), QStringLiteral("Engels"), QStringLiteral("Duits")},
         {}},
        {QStringLiteral("nationalities"),
         {QStringLiteral("België"), QStringLiteral("Nederland"), QStringLiteral("Frankrijk"),
          QStringLiteral("Verenigd Koninkrijk"), QStringLiteral("Duitsland")},
         {}},
        {QStringLiteral("tempos"), {QStringLiteral("Traag"), QStringLiteral("Medium"), QStringLiteral("Snel")}, {}},
        {QStringLiteral("music_voices"),
         {QStringLiteral("Man"), QStringLiteral("Vrouw"), QStringLiteral("Duet"), QStringLiteral("Instrumentaal")},
         {}},
        {QStringLiteral("jingle_categories"),
         {QStringLiteral("Station-ID"), QStringLiteral("Nieuws"), QStringLiteral("Weer"), QStringLiteral("Verkeer"),
          QStringLiteral("Sweeper"), QStringLiteral("Effect")},
         {QStringLiteral("#E53935"), QStringLiteral("1E88E5"), QStringLiteral("#43A047"), QStringLiteral("#FB8C00"),
          QStringLiteral("#8E24AA"), QStringLiteral("#00ACC1")}},
        {QStringLiteral("jingles_voices"),
         {QStringLiteral("Anna"), QStringLiteral("Bert"), QStringLiteral("Koor")}, {}},
    };
}

// Replaces the characters that Windows forbids in file names, which include both path separators,
// one for one by an underscore. Two different names can become equal this way, so callers need
// something else to keep files apart.
QString SafeFileName(QString s)
{
    for (QChar& c : s) {
        if (c == u'/' || c == u'\\' || c == u':' || c == u'"' || c == u'?' || c == u'*' || c == u'<' || c == u'>' ||
            c == u'|')
            c = u'_';
    }
    return s;
}

// AWithAudio false: only the database (for checks of its rows; no ffmpeg runs).
int MakeStation(const QString& ADir, bool AWithAudio)
{
    // mkpath also creates DIR itself and its parents where needed, and succeeds when the folders
    // are already there.
    QDir root(ADir);
    if (!root.mkpath(QStringLiteral("music")) || !root.mkpath(QStringLiteral("jingles"))) {
        Fail(QStringLiteral("cannot create the folders in %1").arg(ADir));
        return 1;
    }
    // Absolute, because this path is stored in the database rows and must not depend on the
    // current folder.
    const QString dir = QFileInfo(ADir).absoluteFilePath();
    const QString musicDir = dir + QStringLiteral("/music");
    const QString jingleDir = dir + QStringLiteral("/jingles");
    const QString dbFile = dir + QStringLiteral("/Vopa-Audio.db");
    // The database is built from nothing each time. The CREATE statements have no IF NOT EXISTS,
    // so tables left from an earlier run would make the first one fail.
    QFile::remove(dbFile);

    // With database-only this is false without a search, and every audio step further down is
    // skipped.
    const bool haveFfmpeg = AWithAudio && !QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty();
    const bool haveEspeak = !QStandardPaths::findExecutable(QStringLiteral("espeak-ng")).isEmpty();
    if (AWithAudio && !haveFfmpeg)
        Fail(QStringLiteral("ffmpeg not found: the database is written without audio files"));

    TSqliteConnection db;
    ConfigureSqliteConnection(db, dbFile, QStringLiteral("CreateUTF8"), false);
    // The recipes are collected while the rows are written, so that durations, marks and names in
    // the database and in the audio come from the same values. Nothing is generated until the
    // database is closed.
    QList<TAudioRecipe> audio;
    QList<TAudioRecipe> longAudio; // one ffmpeg run each, started first: they take longest
    QList<TJob> speechJobs;
    QStringList speechFiles;
    try {
        db.Open();
        InTransaction(db, [&] {
            for (const char* sql : kSchema)
                db.Execute(QString::fromUtf8(sql));

            const auto lookups = Lookups();
            QHash<QString, QStringList> uids; // table -> uids in name order of the list above
            for (const auto& l : lookups) {
                const bool colour = !l.Colors.isEmpty();
                // The colour table has a third column and needs a third placeholder; for the
                // others "%2" becomes empty, giving "VALUES (?, ?)".
                auto q = db.Prepare(QStringLiteral("INSERT INTO %1 VALUES (?, ?%2)")
                                        .arg(l.Table, colour ? QStringLiteral(", ?") : QString()));
                for (int i = 0; i < l.Names.size(); ++i) {
                    // The table name in front keeps a name that occurs in two tables from getting
                    // one uid twice.
                    const QString uid = Uid(l.Table + l.Names[i]);
                    uids[l.Table] << uid;
                    q.Reset();
                    q.BindText(1, uid);
                    q.BindText(2, l.Names[i]);
                    if (colour)
                        q.BindText(3, l.Colors[i]);
                    q.Execute();
                }
            }

            // Music: names built from word lists, every fifth format of each kind.
            const QStringList first{QStringLiteral("Anouk"), QStringLiteral("Émile"), QStringLiteral("Jan"),
                                    QStringLiteral("Lieve"), QStringLiteral("Marc"), QStringLiteral("Sofie"),
                                    QStringLiteral("Björn"), QStringLiteral("Zoë"), QStringLiteral("Pieter"),
                                    QStringLiteral("Chloé"), QStringLiteral("Kris"), QStringLiteral("Nina")};
            const QStringList last{QStringLiteral("De Smet"), QStringLiteral("Peeters"), QStringLiteral("Lambert"),
                                   QStringLiteral("Müller"), QStringLiteral("Janssens"), QStringLiteral("Dubois"),
                                   QStringLiteral("& de Vrienden"), QStringLiteral("Van Damme"),
                                   QStringLiteral("Quartet"), QStringLiteral("Ørsted")};
            const QStringList words{QStringLiteral("Zomer"),   QStringLiteral("Nacht"),  QStringLiteral("Liefde"),
                                    QStringLiteral("Soleil"),  QStringLiteral("Heart"),  QStringLiteral("Dance"),
                                    QStringLiteral("Regen"),   QStringLiteral("Été"),    QStringLiteral("Road"),
                                    QStringLiteral("Zee"),     QStringLiteral("Sterren"), QStringLiteral("Fire"),
                                    QStringLiteral("Morgen"),  QStringLiteral("Mémoire"), QStringLiteral("Blue"),
                                    QStringLiteral("Straße")};
            const QStringList versions{QString(), QString(), QString(), QStringLiteral("Radio Edit"),
                                       QStringLiteral("Live"), QStringLiteral("Remix")};
            const QStringList formats{QStringLiteral("mp3"), QStringLiteral("flac"), QStringLiteral("ogg"),
                                      QStringLiteral("m4a"), QStringLiteral("wav")};
            // Every value drawn depends on the number of draws before it. Adding, removing or
            // moving an r call changes all the tracks after that point, including calls inside the
            // conditions below.
            TSeq r(20240305);
            auto music = db.Prepare(QStringLiteral(
                "INSERT INTO music_tracks (uid, artist, title, version, album, notes, year_released, score, bpm,"
                " duration_ms, cue_in_ms, cue_out_ms, intro1_ms, outro_ms, last_played_at, live, active, genre_uid,"
                " language_uid, nationality_uid, tempo_uid, music_voice_uid, file_path, file_name)"
                " VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"));
            const int musicCount = 160;
            for (int i = 1; i <= musicCount; ++i) {
                const QString artist = r.Pick(first) + u' ' + r.Pick(last);
                const QString title = r.Pick(words) + u' ' + r.Pick(words).toLower();
                // Track 1 is flac, track 2 ogg, and track 5 mp3 again.
                const QString ext = formats[i % formats.size()];
                // The three-digit number makes each file name unique even when artist and title
                // repeat. Artist and title go in with one arg call, so a "%1" inside a name would
                // not be filled in by mistake.
                const QString base = SafeFileName(QStringLiteral("%1 %2 - %3").arg(i, 3, 10, QLatin1Char('0')).arg(artist, title));
                const QString file = base + u'.' + ext;
                // 2.0 to 5.0 seconds in steps of 0.1.
                const int durationMs = 2000 + r.Range(0, 30) * 100;
                const int bpm = r.Range(70, 150);
                // A semitone step from 0 to 24 above 110 Hz: 12 gives 220 Hz and 24 gives 440 Hz.
                const double freq = 110.0 * std::pow(2.0, r.Range(0, 24) / 12.0);
                music.Reset();
                // Bind positions start at 1 and follow the column list of the INSERT above, so a
                // new column must be added at the same place in both.
                int k = 1;
                music.BindText(k++, Uid(QStringLiteral("music%1").arg(i)));
                music.BindText(k++, artist);
                music.BindText(k++, title);
                music.BindText(k++, r.Pick(versions));
                music.BindText(k++, QStringLiteral("Demo Album %1").arg(1 + i % 12));
                music.BindText(k++, i % 9 == 0 ? QStringLiteral("Publieksfavoriet") : QString());
                // Every seventeenth track gets no year. The ++k stands outside the condition so
                // that the following values still land in their own columns; score, bpm and
                // last_played_at work the same way.
                if (i % 17 != 0)
                    music.BindInt64(k, 1960 + r.Range(0, 64));
                ++k;
                if (i % 4 != 0)
                    music.BindInt64(k, r.Range(0, 10));
                ++k;
                if (i % 6 != 0)
                    music.BindDouble(k, bpm);
                ++k;
                music.BindInt64(k++, durationMs);
                // 100, 200 or 300 ms.
                music.BindInt64(k++, 100 + r.Range(0, 2) * 100);
                // Every third track has its cue-out 150 ms before the end; the others store 0.
                music.BindInt64(k++, i % 3 == 0 ? durationMs - 150 : 0);
                music.BindInt64(k++, 600 + r.Range(0, 10) * 100);
                music.BindInt64(k++, durationMs - 800);
                // Built from the track number. Track 13 gives "2026-02-14 13:13:00". The day stays
                // within 1 to 28, so it exists in every month.
                if (i % 5 != 0)
                    music.BindText(k, QStringLiteral("2026-%1-%2 %3:%4:00")
                                          .arg(1 + i % 12, 2, 10, QLatin1Char('0'))
                                          .arg(1 + i % 28, 2, 10, QLatin1Char('0'))
                                          .arg(i % 24, 2, 10, QLatin1Char('0'))
                                          .arg(i % 60, 2, 10, QLatin1Char('0')));
                ++k;
                music.BindInt64(k++, i % 23 == 0 ? 0 : 1);  // a few that are never listed
                music.BindInt64(k++, i % 31 == 0 ? 0 : 1);  // a few that are not read at all
                music.BindText(k++, r.Pick(uids[QStringLiteral("genres")]));
                music.BindText(k++, r.Pick(uids[QStringLiteral("languages")]));
                music.BindText(k++, r.Pick(uids[QStringLiteral("nationalities")]));
                // Keeps the tempo in line with the BPM: 94 is the first entry, 95 to 124 the
                // second, 125 and up the third.
                music.BindText(k++, uids[QStringLiteral("tempos")][bpm < 95 ? 0 : bpm < 125 ? 1 : 2]);
                music.BindText(k++, r.Pick(uids[QStringLiteral("music_voices")]));
                music.BindText(k++, musicDir);
                // Some stations store names without their extension; the players complete them.
                music.BindText(k++, i % 7 == 0 ? base : file);
                music.Execute();

                const double secs = durationMs / 1000.0;
                TAudioRecipe recipe;
                // A tone, a second one about a major third higher (four semitones is a factor of
                // 1.26) and soft pink noise, all of the same length. arg writes doubles with a
                // decimal point in any locale, as ffmpeg expects.
                recipe.Inputs << Lavfi(QStringLiteral("sine=f=%1:r=44100:d=%2").arg(freq, 0, 'f', 2).arg(secs))
                            << Lavfi(QStringLiteral("sine=f=%1:r=44100:d=%2").arg(freq * 1.26, 0, 'f', 2).arg(secs))
                            << Lavfi(QStringLiteral("anoisesrc=c=pink:r=44100:a=0.04:d=%1").arg(secs));
                // normalize=0 stops amix from scaling the inputs down, so the volume after it sets
                // the level. The tremolo pulses once per beat: 120 BPM gives 2.000 Hz. The
                // fade-out fills the last 0.3 seconds, and pan copies the mono mix to both
                // channels.
                recipe.Chain = QStringLiteral("[0][1][2]amix=inputs=3:normalize=0,volume=0.5,tremolo=f=%1:d=0.5,"
                                            "afade=t=in:d=0.05,afade=t=out:st=%2:d=0.3,pan=stereo|c0=c0|c1=c0")
                                 .arg(bpm / 60.0, 0, 'f', 3)
                                 .arg(secs - 0.3);
                recipe.Output << QStringLiteral("-metadata") << QStringLiteral("title=") + title
                            << QStringLiteral("-metadata") << QStringLiteral("artist=") + artist
                            << QStringLiteral("-metadata") << QStringLiteral("album=Demo Album %1").arg(1 + i % 12)
                            << CodecArgs(ext) << QStringLiteral("-t") << QString::number(secs)
                            << musicDir + u'/' + file;
                audio.append(recipe);
            }

            // A handful of full-length tracks, so that the waveform, the intro countdown, the warning
            // in the last ten seconds and the BPM estimate (one has no BPM stored) can be seen at work:
            // a soft tonal intro up to the intro mark, the beat after it, a fade from the outro mark.
            struct TLongTrack { const char* artist; const char* title; int seconds; int introS; int fadeS; int bpm; };
            const TLongTrack longTracks[] = {
                {"VOPA Demo Band", "Lange Zomeravond", 212, 12, 10, 118},
                {"Zoë Peeters", "Nachttrein naar Gent", 186, 7, 8, 96},
                {"Marc & de Vrienden", "Soleil sur la Digue", 234, 15, 12, 0}, // no BPM stored: estimated
                {"Anouk Lambert", "Blue Morning Road", 198, 5, 9, 128},
            };
            int longIndex = 0;
            for (const TLongTrack& t : longTracks) {
                ++longIndex;
                // Continues the numbering of the short tracks, so the first long one gets 161 and
                // file names cannot clash.
                const int id = musicCount + longIndex;
                const QString artist = QString::fromUtf8(t.artist);
                const QString title = QString::fromUtf8(t.title);
                const QString file = SafeFileName(QStringLiteral("%1 %2 - %3").arg(id, 3, 10, QLatin1Char('0')).arg(artist, title)) +
                                     QStringLiteral(".mp3");
                const int durationMs = t.seconds * 1000;
                // The track without a stored BPM is still generated with a pulse of 104 per minute
                // and gets the tempo that belongs to it, so an estimate has something to find.
                const int beat = t.bpm > 0 ? t.bpm : 104;
                music.Reset();
                int k = 1;
                music.BindText(k++, Uid(QStringLiteral("longmusic%1").arg(longIndex)));
                music.BindText(k++, artist);
                music.BindText(k++, title);
                music.BindText(k++, QString());
                music.BindText(k++, QStringLiteral("Demo Album Lang"));
                music.BindText(k++, QStringLiteral("Volledige lengte: intro, outro en BPM"));
                music.BindInt64(k++, 2018 + longIndex);
                music.BindInt64(k++, 8);
                if (t.bpm > 0)
                    music.BindDouble(k, t.bpm);
                ++k;
                music.BindInt64(k++, durationMs);
                music.BindInt64(k++, 0);
                music.BindInt64(k++, 0);
                // The marks are the exact points where the generated sound changes. For 212
                // seconds with an intro of 12 and a fade of 10, the intro mark is 12000 ms and the
                // outro mark 202000 ms.
                music.BindInt64(k++, t.introS * 1000);
                music.BindInt64(k++, durationMs - t.fadeS * 1000);
                ++k; // never played
                music.BindInt64(k++, 1);
                music.BindInt64(k++, 1);
                music.BindText(k++, uids[QStringLiteral("genres")][longIndex % uids[QStringLiteral("genres")].size()]);
                music.BindText(k++, uids[QStringLiteral("languages")][0]);
                music.BindText(k++, uids[QStringLiteral("nationalities")][0]);
                music.BindText(k++, uids[QStringLiteral("tempos")][beat < 95 ? 0 : beat < 125 ? 1 : 2]);
                music.BindText(k++, uids[QStringLiteral("music_voices")][0]);
                music.BindText(k++, musicDir);
                music.BindText(k++, file);
                music.Execute();

                // Intro and main part are joined end to end, so together they must last t.seconds:
                // 212 - 12 leaves 200 seconds of beat.
                const int mainS = t.seconds - t.introS;
                // The remainder is taken first, as an integer, and then divided by 12.0. The four
                // tracks get 5, 10, 3 and 8 semitones above 110 Hz; the first is about 146.83 Hz.
                const double base = 110.0 * std::pow(2.0, (longIndex * 5) % 12 / 12.0);
                TAudioRecipe recipe;
                // The order is fixed by the chain below: input 0 is the intro tone, 1 and 2 are
                // the base tone and its fifth, 3 is the noise.
                recipe.Inputs << Lavfi(QStringLiteral("sine=f=%1:r=44100:d=%2").arg(base * 2, 0, 'f', 2).arg(t.introS))
                              << Lavfi(QStringLiteral("sine=f=%1:r=44100:d=%2").arg(base, 0, 'f', 2).arg(mainS))
                              << Lavfi(QStringLiteral("sine=f=%1:r=44100:d=%2").arg(base * 1.5, 0, 'f', 2).arg(mainS))
                              << Lavfi(QStringLiteral("anoisesrc=c=pink:r=44100:a=0.05:d=%1").arg(mainS));
                // The labels "[intro]" and "[beat]" carry no number, so two of these chains cannot
                // share a filter graph; that is why longAudio is batched one per run. The final
                // fade starts at the outro mark, at 202 seconds in the example above.
                recipe.Chain = QStringLiteral("[0]volume=0.25,tremolo=f=0.5:d=0.6[intro];"
                                              "[1][2][3]amix=inputs=3:normalize=0,volume=0.5,tremolo=f=%1:d=0.9[beat];"
                                              "[intro][beat]concat=n=2:v=0:a=1,afade=t=in:d=1,"
                                              "afade=t=out:st=%2:d=%3,pan=stereo|c0=c0|c1=c0")
                                   .arg(beat / 60.0, 0, 'f', 3)
                                   .arg(t.seconds - t.fadeS)
                                   .arg(t.fadeS);
                recipe.Output << QStringLiteral("-metadata") << QStringLiteral("title=") + title
                              << QStringLiteral("-metadata") << QStringLiteral("artist=") + artist
                              << CodecArgs(QStringLiteral("mp3")) << QStringLiteral("-t") << QString::number(t.seconds)
                              << musicDir + u'/' + file;
                longAudio.append(recipe);
            }

            // Jingles: a chime under the spoken name.
            const QStringList jingleNames{
                QStringLiteral("Radio Vopa"),        QStringLiteral("Het nieuws"),      QStringLiteral("Het weer"),
                QStringLiteral("Verkeersinfo"),      QStringLiteral("Goeiemorgen"),     QStringLiteral("Non-stop muziek"),
                QStringLiteral("De hitlijst"),       QStringLiteral("Zomerhits"),       QStringLiteral("Applaus"),
                QStringLiteral("Gong"),              QStringLiteral("Straks"),          QStringLiteral("Live uit de studio"),
                QStringLiteral("Bonjour"),           QStringLiteral("Weekend"),         QStringLiteral("Tijdsein"),
                QStringLiteral("Vrijdag"),           QStringLiteral("Het beste"),       QStringLiteral("Welkom"),
                QStringLiteral("Tot straks"),        QStringLiteral("Muziek non-stop"), QStringLiteral("Oldies"),
                QStringLiteral("Request"),           QStringLiteral("Agenda"),          QStringLiteral("Sport"),
                QStringLiteral("Cultuur"),           QStringLiteral("Top drie"),        QStringLiteral("Nachtradio"),
                QStringLiteral("Ochtendshow"),       QStringLiteral("Middag"),          QStringLiteral("Avond"),
                QStringLiteral("Whoosh"),            QStringLiteral("Drumroll"),        QStringLiteral("Stilte"),
                QStringLiteral("Extra"),             QStringLiteral("Quiz"),            QStringLiteral("Winnaar"),
                QStringLiteral("Feest"),             QStringLiteral("Groeten"),         QStringLiteral("Vopa Gold"),
                QStringLiteral("Station Call")};
            auto jingle = db.Prepare(QStringLiteral(
                "INSERT INTO jingles (uid, name, description, notes, energy, duration_ms, cue_in_ms, cue_out_ms,"
                " intro_ms, outro_ms, live, active, jingle_category_uid, jingle_voice_uid, file_path, file_name)"
                " VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"));
            // Same order as jingleNames, so the palettes below can use one index for both uid and
            // label.
            QStringList jingleUids;
            for (int i = 0; i < jingleNames.size(); ++i) {
                const QString& name = jingleNames[i];
                const QString uid = Uid(QStringLiteral("jingle") + name);
                jingleUids << uid;
                // Every third jingle is a wav file, starting with the third.
                const QString ext = i % 3 == 2 ? QStringLiteral("wav") : QStringLiteral("mp3");
                const QString file = SafeFileName(name) + u'.' + ext;
                // 2.0, 2.5, 3.0 or 3.5 seconds in turn.
                const int durationMs = 2000 + (i % 4) * 500;
                jingle.Reset();
                int k = 1;
                jingle.BindText(k++, uid);
                jingle.BindText(k++, name);
                jingle.BindText(k++, QStringLiteral("Demo jingle \"%1\"").arg(name));
                jingle.BindText(k++, i % 5 == 0 ? QStringLiteral("Met stem") : QString());
                if (i % 8 != 7)
                    jingle.BindInt64(k, 1 + i % 10);
                ++k;
                jingle.BindInt64(k++, durationMs);
                jingle.BindInt64(k++, 50);
                jingle.BindInt64(k++, i % 2 ? durationMs - 100 : 0);
                jingle.BindInt64(k++, 400);
                jingle.BindInt64(k++, durationMs - 500);
                // One jingle that is not live ("Extra") and, on the next line, another that is not
                // active ("Groeten"), so both cases occur separately.
                jingle.BindInt64(k++, i == 33 ? 0 : 1);
                jingle.BindInt64(k++, i == 37 ? 0 : 1);
                // The 6 here and the 3 on the next line are the sizes of those lookup lists. A
                // shorter list in Lookups would put the index out of range.
                jingle.BindText(k++, uids[QStringLiteral("jingle_categories")][i % 6]);
                jingle.BindText(k++, uids[QStringLiteral("jingles_voices")][i % 3]);
                jingle.BindText(k++, jingleDir);
                jingle.BindText(k++, file);
                jingle.Execute();

                const double secs = durationMs / 1000.0;
                // A temporary file, kept apart from the others by the jingle's index and deleted
                // after the audio runs.
                const QString speech = jingleDir + QStringLiteral("/.speech-%1.wav").arg(i);
                // 0 to 6 semitones above 523.25 Hz, so neighbouring jingles sound different.
                const double f = 523.25 * std::pow(2.0, (i % 7) / 12.0);
                TAudioRecipe recipe;
                recipe.Inputs << Lavfi(QStringLiteral("sine=f=%1:r=44100:d=%2").arg(f, 0, 'f', 2).arg(secs))
                            << Lavfi(QStringLiteral("sine=f=%1:r=44100:d=%2").arg(f * 1.5, 0, 'f', 2).arg(secs));
                // Fades from 0.2 seconds until just before the end: a jingle of 2 seconds has a
                // fade of 1.7 and is silent from 1.9.
                QString chain = QStringLiteral("[0][1]amix=inputs=2:normalize=0,volume=0.4,afade=t=out:st=0.2:d=%1")
                                    .arg(secs - 0.3);
                // The jobs are only collected here; without ffmpeg they are never run.
                if (haveEspeak) {
                    speechJobs.append(TJob{{QStringLiteral("espeak-ng"),
                                            {QStringLiteral("-v"), QStringLiteral("nl"), QStringLiteral("-s"),
                                             QStringLiteral("170"), QStringLiteral("-w"), speech, name}}});
                    speechFiles << speech;
                    // Becomes input 2, after the two chime tones, and is the "[2]" in the chain
                    // below.
                    recipe.Inputs << QStringList{QStringLiteral("-i"), speech};
                    // The speech starts after 300 ms and apad extends it with endless silence;
                    // duration=first then cuts the mix to the length of the chime. The labels
                    // carry the jingle's index because up to ten recipes share one filter graph.
                    chain = QStringLiteral("[2]aresample=44100,adelay=300,apad[v%1];").arg(i) + chain +
                            QStringLiteral("[c%1];[c%1][v%1]amix=inputs=2:normalize=0:duration=first").arg(i);
                }
                recipe.Chain = chain + QStringLiteral(",pan=stereo|c0=c0|c1=c0");
                recipe.Output << QStringLiteral("-metadata") << QStringLiteral("title=") + name
                            << QStringLiteral("-metadata") << QStringLiteral("artist=Radio Vopa") << CodecArgs(ext)
                            << QStringLiteral("-t") << QString::number(secs) << jingleDir + u'/' + file;
                audio.append(recipe);
            }

            // Two groups, palettes of 15 pads (one type in small letters), one palette of another type.
            auto group = db.Prepare(QStringLiteral("INSERT INTO jinglepalette_groups VALUES (?, ?, ?, ?)"));
            const QStringList groupNames{QStringLiteral("Dagprogramma"), QStringLiteral("Avond en weekend"),
                                         QStringLiteral("Archief")};
            QStringList groupUids;
            for (int g = 0; g < groupNames.size(); ++g) {
                groupUids << Uid(QStringLiteral("group") + groupNames[g]);
                group.Reset();
                group.BindText(1, groupUids[g]);
                group.BindText(2, groupNames[g]);
                // The third group is switched off, and no palette below refers to it.
                group.BindInt64(3, g < 2 ? 1 : 0);
                group.BindInt64(4, g + 1);
                group.Execute();
            }
            // group is an index into groupUids; rows times cols gives the number of pads.
            struct TPal { const char* name; int group; const char* type; int rows; int cols; };
            const TPal palettes[] = {
                {"Ochtend", 0, "VOPA-15", 3, 5},  {"Middag", 0, "vopa-15", 3, 5},
                {"Avond", 1, "VOPA-15", 3, 5},    {"Weekend", 1, "VOPA-15", 3, 4},
                {"Groot palet", 0, "VOPA-24", 4, 6},
            };
            auto pal = db.Prepare(QStringLiteral("INSERT INTO jingle_palettes VALUES (?, ?, ?, ?, 1, ?, ?, ?)"));
            auto item = db.Prepare(QStringLiteral("INSERT INTO jingle_palette_items VALUES (?, ?, ?, ?, ?, ?)"));
            const QStringList icons{QStringLiteral("speaker"), QStringLiteral("U+1F3B5"), QStringLiteral("0x266B"),
                                    QStringLiteral("★"),       QStringLiteral("U+1F4F0"), QStringLiteral("U+2600"),
                                    QString(),                 QStringLiteral("U+1F697"), QStringLiteral("U+1F44F")};
            const QStringList colours{QString(), QStringLiteral("#C62828"), QStringLiteral("#2E7D32"), QString(),
                                      QStringLiteral("#1565C0"), QStringLiteral("#F9A825")};
            int sort = 0;
            for (const auto& p : palettes) {
                const QString puid = Uid(QStringLiteral("palette") + QLatin1String(p.name));
                pal.Reset();
                pal.BindText(1, puid);
                pal.BindText(2, QString::fromUtf8(p.name));
                pal.BindInt64(3, p.rows);
                pal.BindInt64(4, p.cols);
                // Counted up before use, so the sort order starts at 1. The pad loop below uses
                // the same value to give each palette a different selection.
                pal.BindInt64(5, ++sort);
                pal.BindText(6, groupUids[p.group]);
                pal.BindText(7, QLatin1String(p.type));
                pal.Execute();
                const int count = p.rows * p.cols;
                // Pad positions count from 1, not 0.
                for (int pos = 1; pos <= count; ++pos) {
                    // Spreads the jingles over the pads: palette 1, pad 1 gives (7 + 3) % 40 = 10,
                    // "Straks". Steps of 3 through 40 jingles do not repeat within 24 pads, so no
                    // palette holds a jingle twice. Another number of jingles can change that.
                    const int j = (sort * 7 + pos * 3) % int(jingleUids.size());
                    item.Reset();
                    item.BindText(1, puid);
                    item.BindInt64(2, pos);
                    // The last pad of each three-row palette gets a null string instead of a uid;
                    // the 4 by 6 palette is completely filled.
                    item.BindText(3, pos == count && p.rows == 3 ? QString() : jingleUids[j]); // one empty pad
                    // Every fourth pad has no label of its own, and the others get at most the
                    // first 12 characters of the jingle name.
                    item.BindText(4, pos % 4 == 0 ? QString() : jingleNames[j].left(12));
                    // The lists have 6 colours and 9 icons, so the combinations shift along the
                    // pads. The null entries leave some pads without a colour or an icon.
                    item.BindText(5, colours[pos % colours.size()]);
                    item.BindText(6, icons[pos % icons.size()]);
                    item.Execute();
                }
            }
        });
        // Inside the try block, so that an SQLite error while closing is reported too.
        db.Close();
    } catch (const ESqliteError& e) {
        Fail(e.Message());
        // Returns before any audio is generated.
        return 1;
    }
    Say(QStringLiteral("Vopa-Audio.db written in %1").arg(dir));

    if (haveFfmpeg) {
        Say(QStringLiteral("generating %1 audio files%2 ...")
                .arg(audio.size() + longAudio.size())
                .arg(haveEspeak ? QStringLiteral(" (jingles spoken by espeak-ng)") : QString()));
        // Must be finished before the next call, because the jingle recipes read these wav files.
        // One missing file makes its whole ffmpeg run fail, and with it the other files of that
        // batch.
        int failed = RunJobs(speechJobs);
        // Workers take jobs in list order, so the long tracks have to stand in front. The 4 long
        // ones and the 200 short files in batches of ten make 24 runs.
        failed += RunJobs(BatchAudio(longAudio, 1) + BatchAudio(audio, 10));
        // Done before the failures are looked at, so the temporary files also go when something
        // went wrong.
        for (const auto& f : speechFiles)
            QFile::remove(f);
        if (failed > 0) {
            Fail(QStringLiteral("%1 audio files could not be generated").arg(failed));
            return 1;
        }
    }
    // Also reached when ffmpeg is not installed: the database alone still counts as success, with
    // exit code 0.
    Say(QStringLiteral("demo station ready: %1").arg(dir));
    return 0;
}

int WriteSettings(const QString& ADir, const QString& AFile)
{
    // An existing file is a success, not an error, so this can be called before every start
    // without losing the user's settings.
    if (QFileInfo::exists(AFile)) {
        Say(QStringLiteral("%1 exists already; left as it is").arg(AFile));
        return 0;
    }
    // Made absolute because the file may be read from another working folder.
    const QString dir = QFileInfo(ADir).absoluteFilePath();
    // The result is not needed here: without the folder, the open below fails and reports it.
    QDir().mkpath(QFileInfo(AFile).absolutePath());
    QFile f(AFile);
    // NewOnly makes the open fail if the file has appeared since the check above, so it is not
    // overwritten in that case either.
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        Fail(QStringLiteral("cannot write %1: %2").arg(AFile, f.errorString()));
        return 1;
    }
    // No language here: the program asks for it at the first start.
    const QString text = QStringLiteral("\xFEFF[Database]\r\nGebruiken=1\r\nType=SQLite\r\nMap=%1\r\n"
                                        "[RecenteMappen]\r\nMap1=%1/music\r\nMap2=%1/jingles\r\n")
                             .arg(dir);
    // write may only fill the buffer, so the flush is what brings out an error such as a full
    // disk.
    if (f.write(text.toUtf8()) < 0 || !f.flush()) {
        Fail(QStringLiteral("cannot write %1: %2").arg(AFile, f.errorString()));
        return 1;
    }
    Say(QStringLiteral("settings written: %1").arg(AFile));
    return 0;
}

} // namespace

// Exit codes: 0 for success, 1 when the work failed, 2 for wrong arguments.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 3 && args[0] == QLatin1String("--settings"))
        return WriteSettings(args[1], args[2]);
    // A single argument that starts with "--" is taken for a mistyped or incomplete option and
    // leads to the usage text, rather than creating a folder of that name.
    if (args.size() == 1 && !args[0].startsWith(QLatin1String("--")))
        return MakeStation(args[0], true);
    if (args.size() == 2 && args[0] == QLatin1String("--database-only"))
        return MakeStation(args[1], false);
    Fail(QStringLiteral("usage: make-demo-station [--database-only] DIR | make-demo-station --settings DIR SETTINGS.ini"));
    return 2;
}
