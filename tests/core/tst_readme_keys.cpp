// README.md tells technicians which sections and keys of settings.ini to type by hand. A name
// spelt otherwise than the program's is a setting that is silently never read (a station that
// never connects), so every name README gives is compared here with the names the program
// writes: its settings and its window layout, saved into a file of the test.
//
// The forms of README this test reads (write new settings the same way, or they go unchecked):
//  1. A fenced block opened with ```ini: "[Section]" lines, and "Key=value" lines under them
//     (lines starting with ";" are comments).
//  2. A key list: from the words "Settings keys" to the end of its paragraph. The first
//     `[Section]` in backticks names the section; after the colon that follows it, every name in
//     backticks outside parentheses is a key of that section. Values, defaults and remarks go
//     inside parentheses:
//         Settings keys, section `[NuSpeelt]`: `Vertraging` (seconds, default 3), `Jingles`.
//  3. One key in running text: `Key` or `Key=value` followed by "in `[Section]`" (also "in
//     section" or "in the section"), or `[Section]` directly followed by `Key=value`:
//         `Standalone=1` in `[Algemeen]`            `[StreamDeck]` `AftellenToets=N`
//  4. Every other `[Name]` in backticks in running text is a section of the file too.
// Other fenced blocks (shell, SQL) are not read.

#include "core/uIniFile.h"
#include "core/uLayout.h"
#include "core/uSettings.h"

#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vopa;

namespace {

// One name README gives: a key of a section, or (Key empty) the section alone.
struct TReadmeName
{
    QString Section;
    QString Key;
    int Line = 0; // 1-based line of README
    bool operator==(const TReadmeName&) const = default;
};

const QString kSectionName = QStringLiteral("[A-Za-z][A-Za-z0-9_-]*");
const QString kKeyName = QStringLiteral("[A-Za-z][A-Za-z0-9_.]*");

// A paragraph of running text joined into one line, with the README line of every character.
struct TParagraph
{
    QString Text;
    QList<int> LineOf;
    void Add(const QString& ALine, int ANumber)
    {
        if (!Text.isEmpty()) {
            Text += u' ';
            LineOf << ANumber;
        }
        Text += ALine;
        for (qsizetype i = 0; i < ALine.size(); ++i)
            LineOf << ANumber;
    }
};

// A span in backticks: its text and where it starts and ends (the backticks included).
struct TSpan
{
    QString Text;
    qsizetype Start = 0;
    qsizetype End = 0;
};

void ReadParagraph(const TParagraph& APara, QList<TReadmeName>& ANames)
{
    static const QRegularExpression spanRe(QStringLiteral("`([^`]*)`"));
    static const QRegularExpression sectionRe(QStringLiteral("^\\[(%1)\\]$").arg(kSectionName));
    static const QRegularExpression keyRe(QStringLiteral("^(%1)(=.*)?$").arg(kKeyName));
    static const QRegularExpression inSectionRe(
        QStringLiteral("^\\s+in\\s+(?:the\\s+)?(?:section\\s+)?`\\[(%1)\\]`").arg(kSectionName));
    static const QRegularExpression keyAfterRe(QStringLiteral("^\\s+`(%1)=[^`]*`").arg(kKeyName));

    QList<TSpan> spans;
    for (auto it = spanRe.globalMatch(APara.Text); it.hasNext();) {
        const auto m = it.next();
        spans << TSpan{m.captured(1), m.capturedStart(), m.capturedEnd()};
    }
    const auto lineAt = [&](qsizetype APos) { return APara.LineOf.value(APos, APara.LineOf.value(0)); };
    const auto sectionOf = [&](const TSpan& ASpan) { return sectionRe.match(ASpan.Text).captured(1); };

    // 2: a key list.
    const qsizetype list = APara.Text.indexOf(QStringLiteral("Settings keys"));
    if (list >= 0) {
        QString section;
        qsizetype colon = -1;
        int depth = 0;
        qsizetype scanned = 0;
        for (const TSpan& s : spans) {
            if (s.Start < list)
                continue;
            if (section.isEmpty()) {
                section = sectionOf(s);
                if (!section.isEmpty()) {
                    colon = APara.Text.indexOf(u':', s.End);
                    scanned = colon + 1;
                }
                continue;
            }
            if (colon < 0 || s.Start < colon)
                continue;
            for (qsizetype i = scanned; i < s.Start; ++i) {
                if (APara.Text[i] == u'(')
                    ++depth;
                else if (APara.Text[i] == u')' && depth > 0)
                    --depth;
            }
            scanned = s.End;
            if (depth == 0)
                ANames << TReadmeName{section, s.Text.section(u'=', 0, 0), lineAt(s.Start)};
        }
        if (section.isEmpty())
            ANames << TReadmeName{QStringLiteral("(a key list without a `[Section]`)"), QString(),
                                  lineAt(list)};
    }

    for (const TSpan& s : spans) {
        const QString rest = APara.Text.mid(s.End);
        // 3: `Key` in `[Section]`.
        const auto key = keyRe.match(s.Text);
        if (key.hasMatch()) {
            const auto in = inSectionRe.match(rest);
            if (in.hasMatch())
                ANames << TReadmeName{in.captured(1), key.captured(1), lineAt(s.Start)};
        }
        // 3: `[Section]` `Key=value`; 4: every `[Section]`.
        const QString section = sectionOf(s);
        if (section.isEmpty())
            continue;
        ANames << TReadmeName{section, QString(), lineAt(s.Start)};
        const auto after = keyAfterRe.match(rest);
        if (after.hasMatch())
            ANames << TReadmeName{section, after.captured(1), lineAt(s.End + after.capturedStart(1))};
    }
}

// Every settings name README gives, in the forms listed at the top of this file.
QList<TReadmeName> ReadmeSettingsNames(const QString& AText)
{
    static const QRegularExpression iniSectionRe(QStringLiteral("^\\[(.*)\\]\\s*$"));
    QList<TReadmeName> names;
    enum class TFence
    {
        None,
        Ini,
        Other
    } fence = TFence::None;
    QString iniSection;
    TParagraph para;
    const QStringList lines = AText.split(u'\n');
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        const int number = i + 1;
        if (line.startsWith(QLatin1String("```"))) {
            if (fence == TFence::None) {
                ReadParagraph(para, names);
                para = {};
                fence = line.mid(3).trimmed() == QLatin1String("ini") ? TFence::Ini : TFence::Other;
                iniSection.clear();
            } else {
                fence = TFence::None;
            }
            continue;
        }
        if (fence == TFence::Other)
            continue;
        if (fence == TFence::Ini) {
            if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#'))
                continue;
            const auto section = iniSectionRe.match(line);
            if (section.hasMatch()) {
                iniSection = section.captured(1).trimmed();
                names << TReadmeName{iniSection, QString(), number};
            } else if (line.contains(u'=')) {
                names << TReadmeName{iniSection.isEmpty() ? QStringLiteral("(no section)") : iniSection,
                                     line.section(u'=', 0, 0).trimmed(), number};
            }
            continue;
        }
        if (line.isEmpty()) {
            ReadParagraph(para, names);
            para = {};
            continue;
        }
        para.Add(line, number);
    }
    ReadParagraph(para, names);
    return names;
}

QString ReadmeFile()
{
    return QStringLiteral(VOPA_SOURCE_DIR "/README.md");
}

void PrintTo(const TReadmeName& AName, std::ostream* AOut)
{
    *AOut << "[" << AName.Section.toStdString() << "] " << AName.Key.toStdString() << " (line " << AName.Line
          << ")";
}

} // namespace

struct TFormCase
{
    const char* Name;
    const char* Markdown;
    QList<TReadmeName> Expected;
};

class ReadmeForms : public ::testing::TestWithParam<TFormCase>
{
};

TEST_P(ReadmeForms, TheParserReadsEachDocumentedForm)
{
    EXPECT_EQ(ReadmeSettingsNames(QString::fromUtf8(GetParam().Markdown)), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadmeForms,
    ::testing::Values(
        TFormCase{"IniBlock",
                  "Set:\n\n```ini\n[Database]\nGebruiken=1\n; a remark\nMap=/srv/vopa   ; the folder\n"
                  "[Padvertaling]\nVan1=D:\\\n```\n",
                  {{"Database", "", 4},
                   {"Database", "Gebruiken", 5},
                   {"Database", "Map", 7},
                   {"Padvertaling", "", 8},
                   {"Padvertaling", "Van1", 9}}},
        TFormCase{"KeyListOverLines",
                  "Intro. Settings keys in the section `[NuSpeelt]` of `settings.ini`: `Vertraging`\n"
                  "(seconds, default 3, `x`), `EindeTekst` (default `%station%`) and `Jingles`.\n"
                  "A file without them (`Foo`) loads.\n\nNext `Bar` paragraph.\n",
                  {{"NuSpeelt", "Vertraging", 1},
                   {"NuSpeelt", "EindeTekst", 2},
                   {"NuSpeelt", "Jingles", 2},
                   {"NuSpeelt", "", 1}}},
        TFormCase{"KeyInSection",
                  "Connects when `Gebruiken=1` in section `[VOPA-IO]` (with `Adres`); not with\n"
                  "`Standalone=1` in `[Algemeen]`, and `Map` in the section `[Uitzendlog]`.\n",
                  {{"VOPA-IO", "Gebruiken", 1},
                   {"VOPA-IO", "", 1},
                   {"Algemeen", "Standalone", 2},
                   {"Algemeen", "", 2},
                   {"Uitzendlog", "Map", 2},
                   {"Uitzendlog", "", 2}}},
        TFormCase{"SectionThenKey",
                  "Always wins. `[StreamDeck]`\n`AftellenToets=N` moves it; `[Audio]` alone.\n",
                  {{"StreamDeck", "", 1}, {"StreamDeck", "AftellenToets", 2}, {"Audio", "", 2}}},
        TFormCase{"OtherBlocksAndWordsAreNotRead",
                  "```sh\nvopa-tool asrun `[x]` [--json]\n```\n\nThe `Map=` names it; `lower_case=1` on "
                  "the server; [Databank] without backticks.\n",
                  {}}),
    [](const ::testing::TestParamInfo<TFormCase>& AInfo) { return std::string(AInfo.param.Name); });

TEST(ReadmeKeys, EverySettingReadmeNamesIsOneTheProgramWrites)
{
    QFile readme(ReadmeFile());
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly)) << ReadmeFile().toStdString();
    const QList<TReadmeName> names = ReadmeSettingsNames(QString::fromUtf8(readme.readAll()));
    ASSERT_FALSE(names.isEmpty()) << "README names no settings in the forms this test reads";

    // The names the program writes: every field of the settings (with two path pairs and a
    // recent folder, so that their numbered keys are there too), then the window layout.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("settings.ini"));
    TSettings settings(file);
    settings.General.PathMappings = {{QStringLiteral("D:\\"), QStringLiteral("/mnt/d/")},
                             {QStringLiteral("\\\\server\\share\\"), QStringLiteral("/mnt/share/")}};
    settings.General.RecentFolders = {dir.path()};
    settings.Save();
    TLayoutStore layout(file);
    layout.SavePlacement(TWindowPlacement{false, false, QRect(10, 20, 1280, 800)});
    layout.SaveColumns(QStringLiteral("lvMusic"), {TColumnWidth{0, 120, false}});
    layout.Flush();
    TIniFile ini;
    ASSERT_TRUE(ini.LoadFromFile(file));
    QMap<QString, QSet<QString>> program;
    for (const QString& section : ini.Sections()) {
        const QStringList keys = ini.Keys(section);
        program[section] = QSet<QString>(keys.begin(), keys.end());
    }

    QStringList wrong;
    for (const TReadmeName& n : names) {
        const QString name = n.Key.isEmpty() ? QStringLiteral("[%1]").arg(n.Section)
                                             : QStringLiteral("[%1] %2").arg(n.Section, n.Key);
        if (!program.contains(n.Section))
            wrong << QStringLiteral("line %1: %2: no such section").arg(n.Line).arg(name);
        else if (!n.Key.isEmpty() && !program[n.Section].contains(n.Key))
            wrong << QStringLiteral("line %1: %2: no such key in the section").arg(n.Line).arg(name);
    }
    EXPECT_TRUE(wrong.isEmpty()) << "README.md names settings the program does not read:\n"
                                 << wrong.join(u'\n').toStdString() << "\nThe program's sections: "
                                 << program.keys().join(QStringLiteral(", ")).toStdString();
}
