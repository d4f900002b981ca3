// The VOPA-IO line format: parsing, building, argument access and the computer name.
#include "link/uVopaProtocol.h"

#include <gtest/gtest.h>

using namespace vopa;

namespace {
// The literals in the tables are UTF-8, accented and Arabic-Indic characters included. Reading
// stops at the first NUL, so the case that needs NULs inserts them afterwards.
QString u(const char* s)
{
    return QString::fromUtf8(s);
}
} // namespace

// `line` is the input, `command` and `args` are the expected result, and `name` labels a failure.
struct ParseCase
{
    const char* name;
    QString line;
    QString command;
    QStringList args;
};

TEST(VopaProtocol, ParseLineTable)
{
    // Only the space separates, and a run of spaces counts as one: "   hello    LIVE     pc1    "
    // gives HELLO with two arguments. Control characters go only at the two ends of the line. In
    // the last case the line is "A B", NUL, "C", NUL: the inner NUL stays in the argument and the
    // final one is dropped.
    const ParseCase cases[] = {
        {"spaces everywhere", u("   hello    LIVE     pc1    "), u("HELLO"), {u("LIVE"), u("pc1")}},
        {"tab stays inside the command", u("DE\tCK 1"), u("DE\tCK"), {u("1")}},
        {"tab stays inside an argument", u("DECK 1\tPLAY"), u("DECK"), {u("1\tPLAY")}},
        {"accented first letter kept", u("éstate live"), u("éSTATE"), {u("live")}},
        {"only a..z upper-cased", u("ßtate ö"), u("ßTATE"), {u("ö")}},
        {"arguments keep their case", u("state Live 1"), u("STATE"), {u("Live"), u("1")}},
        {"underscore not turned back", u("STATE on_air"), u("STATE"), {u("on_air")}},
        {"control characters trimmed", u("\t\r PEER SERVER ONLINE\r\n\t"), u("PEER"), {u("SERVER"), u("ONLINE")}},
        {"empty line", u(""), u(""), {}},
        {"blank line", u(" \t \r "), u(""), {}},
        {"command alone", u("ping"), u("PING"), {}},
        {"NUL inside kept, at the end trimmed", QString(u("A BC")).insert(3, QChar(0)).append(QChar(0)), u("A"),
         {QString(u("BC")).insert(1, QChar(0))}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TVopaMessage m = ParseLine(c.line);
        EXPECT_EQ(m.Command, c.command);
        EXPECT_EQ(m.Args, c.args);
    }
}

struct BuildCase
{
    const char* name;
    QString command;
    QStringList args;
    QString line;
};

TEST(VopaProtocol, BuildLineTable)
{
    // Each argument is trimmed first and its inner spaces are replaced after that, so "  on air "
    // becomes "on_air" and not "__on_air_". An empty argument still gets its separator, which
    // leaves two spaces before the x.
    const BuildCase cases[] = {
        {"no arguments", u("PING"), {}, u("PING")},
        {"spaces become underscores, empty keeps its space", u("STATE"), {u("  on air "), u(""), u("x")},
         u("STATE on_air  x")},
        {"trailing empty argument", u("NEXTLIVE"), {u("ON"), u(" \t ")}, u("NEXTLIVE ON ")},
        {"command taken as it is", u(" hello"), {u("LIVE"), u("STUDIO 1")}, u(" hello LIVE STUDIO_1")},
        {"tab inside an argument kept", u("X"), {u("a\tb")}, u("X a\tb")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BuildLine(c.command, c.args), c.line);
    }
    // Round trip of the example: the empty argument disappears, later ones move left.
    const TVopaMessage m = ParseLine(BuildLine(u("STATE"), {u(" on air "), u(""), u("x")}));
    EXPECT_EQ(m.Command, u("STATE"));
    // The x was built at index 2 and is read at index 1, because the two spaces parse as one
    // separator. Code that reads arguments by position must not rely on an empty one surviving.
    EXPECT_EQ(m.Args, (QStringList{u("on_air"), u("x")}));
}

struct ArgIntCase
{
    QStringList args;
    int index;
    // Every row uses 7, and no row holds text that stands for 7, so an expected 7 means the
    // default was returned.
    int def;
    int expected;
};

TEST(VopaProtocol, ArgIntTable)
{
    // A number may have leading spaces, one sign and a hex prefix ($, x or 0x, in either case),
    // but nothing may follow the digits. Without a prefix hex digits are refused: "$1F" is 31,
    // "1F" gives the default. The value must fit a signed 32-bit int, also in hex: $80000000 is
    // 2147483648, one too many, and gives the default.
    const ArgIntCase cases[] = {
        {{u("12")}, 0, 7, 12},
        {{u("12a")}, 0, 7, 7},
        {{u("$1F")}, 0, 7, 31},
        {{}, 0, 7, 7},
        {{u("12")}, -1, 7, 7},
        {{u("12")}, 1, 7, 7},
        {{u("x1f")}, 0, 7, 31},
        {{u("X10")}, 0, 7, 16},
        {{u("0x10")}, 0, 7, 16},
        {{u("0X7fffFFFF")}, 0, 7, 2147483647},
        {{u("-$10")}, 0, 7, -16},
        {{u("+5")}, 0, 7, 5},
        {{u("-0")}, 0, 7, 0},
        {{u("   42")}, 0, 7, 42},
        {{u("42 ")}, 0, 7, 7},
        {{u("2147483647")}, 0, 7, 2147483647},
        {{u("2147483648")}, 0, 7, 7},
        {{u("-2147483648")}, 0, 7, -2147483647 - 1},
        {{u("-2147483649")}, 0, 7, 7},
        {{u("$80000000")}, 0, 7, 7},
        {{u("99999999999999999999")}, 0, 7, 7},
        {{u("")}, 0, 7, 7},
        {{u("+")}, 0, 7, 7},
        {{u("-")}, 0, 7, 7},
        {{u("$")}, 0, 7, 7},
        {{u("0x")}, 0, 7, 7},
        {{u("$G")}, 0, 7, 7},
        {{u("1F")}, 0, 7, 7},
        {{u("1.5")}, 0, 7, 7},
        {{u("--1")}, 0, 7, 7},
        {{u("\t1")}, 0, 7, 7},
        {{u("١٢")}, 0, 7, 7}, // Arabic-Indic digits are not digits here
        {{u("0012")}, 0, 7, 12},
        {{u("a"), u("3")}, 1, 7, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "args=" << c.args.join(u("|")).toStdString() << " index=" << c.index);
        TVopaMessage m;
        m.Command = u("DECK");
        // The arguments are set directly because ParseLine splits at spaces and could never
        // deliver "   42", "42 " or an empty argument.
        m.Args = c.args;
        EXPECT_EQ(m.ArgInt(c.index, c.def), c.expected);
    }
}

TEST(VopaProtocol, ArgReturnsDefaultOutsideTheArguments)
{
    // The command is not counted: index 0 is "1" and index 1 is "play", so index 2 is the first
    // one outside.
    const TVopaMessage m = ParseLine(u("DECK 1 play"));
    EXPECT_EQ(m.Arg(1, u("?")), u("play"));
    EXPECT_EQ(m.Arg(2, u("?")), u("?"));
    EXPECT_EQ(m.Arg(-1, u("?")), u("?"));
    EXPECT_EQ(m.Arg(0), u("1"));
}

TEST(VopaProtocol, DecodeDropsOneCarriageReturnAndReplacesInvalidUtf8)
{
    EXPECT_EQ(DecodeVopaLine("STATE LIVE 1\r"), u("STATE LIVE 1"));
    EXPECT_EQ(DecodeVopaLine("A\r\r"), u("A\r"));
    // The length is 5 bytes for "DECK ", 2 invalid ones and 2 for " 1". Neither 0xFF nor 0xFE can
    // occur in UTF-8.
    const QString bad = DecodeVopaLine(QByteArrayView("DECK \xff\xfe 1", 9));
    EXPECT_TRUE(bad.contains(QChar(0xFFFD)));
    const TVopaMessage m = ParseLine(bad);
    EXPECT_EQ(m.Command, u("DECK"));
    // The replaced bytes hold no space, so they form one argument, with "1" as the second. A
    // damaged argument leaves the command and the positions of the others intact.
    EXPECT_EQ(m.Args.size(), 2);
    EXPECT_EQ(DecodeVopaLine(u("Café").toUtf8()), u("Café"));
}

TEST(VopaProtocol, ComputerNameFromEnvironmentElseHostElsePC)
{
    // The environment belongs to the whole test process, so the old value is kept and put back at
    // the end.
    const QByteArray saved = qgetenv("COMPUTERNAME");
    qputenv("COMPUTERNAME", "STUDIO1");
    EXPECT_EQ(VopaComputerName(), u("STUDIO1"));
    EXPECT_EQ(BuildLine(u("HELLO"), {u("LIVE"), VopaComputerName()}), u("HELLO LIVE STUDIO1"));
    qunsetenv("COMPUTERNAME");
    EXPECT_FALSE(VopaComputerName().isEmpty()); // the host name, or "PC"
    // A null array means the variable was not set at all, unlike one that was set but empty. In
    // that case it simply stays unset.
    if (!saved.isNull())
        qputenv("COMPUTERNAME", saved);
}
