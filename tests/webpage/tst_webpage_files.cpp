// The page's files as the control server gets them: the fixed set of paths, each with its type,
// the bytes exactly as in the source folder (so the browser test, which serves the source folder,
// tests what the program serves), and nothing for any other path however it is spelled.
#include "webpage/uWebPage.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <gtest/gtest.h>

using vopa::web::WebPageFile;

namespace {

QByteArray SourceFile(const char* AName)
{
    // ctest names the source folder; run by hand, the one it was built from.
    QString root = QString::fromLocal8Bit(qgetenv("VOPA_TEST_SOURCE_DIR"));
    if (root.isEmpty())
        root = QStringLiteral(VOPA_SOURCE_DIR);
    QFile file(root + QStringLiteral("/src/webpage/") + QString::fromLatin1(AName));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace

TEST(WebPageFiles, EachPathGivesItsFileWithItsType)
{
    struct TCase
    {
        const char* Path;
        const char* Source;
        const char* Type;
    };
    const TCase cases[] = {
        {"/", "index.html", "text/html; charset=utf-8"},
        {"/index.html", "index.html", "text/html; charset=utf-8"},
        {"/app.css", "app.css", "text/css; charset=utf-8"},
        {"/app.js", "app.js", "text/javascript; charset=utf-8"},
    };
    for (const TCase& c : cases) {
        const auto file = WebPageFile(c.Path);
        ASSERT_TRUE(file.has_value()) << c.Path;
        EXPECT_EQ(file->ContentType, QByteArray(c.Type)) << c.Path;
        const QByteArray source = SourceFile(c.Source);
        ASSERT_FALSE(source.isEmpty()) << c.Source;
        EXPECT_EQ(file->Bytes, source) << c.Path;
    }
}

TEST(WebPageFiles, AnyOtherPathGivesNothing)
{
    const char* const paths[] = {
        "",           "//",           "/INDEX.HTML", "/index.htm",       "/app.js/",     "/./app.js",
        "/../app.js", "/%61pp.js",    "app.js",      "/webpage/app.js",  "/favicon.ico", "/api/v1/state",
        "/app.css?x", "/index.html ", "/app.js\n",   ":/webpage/app.js",
    };
    for (const char* path : paths)
        EXPECT_FALSE(WebPageFile(path).has_value()) << '"' << path << '"';
    // A NUL inside the path must not end the comparison early.
    EXPECT_FALSE(WebPageFile(QByteArrayView("/app.js\0.png", 12)).has_value());
}

// The page may load only its own files and talk only to its own server; nobody frames it.
TEST(WebPageFiles, TheHeadersKeepThePageToItself)
{
    const QByteArray headers = vopa::web::WebPageHeaders();
    EXPECT_TRUE(
        headers.startsWith("Content-Security-Policy: default-src 'self'; connect-src 'self' ws: wss:"));
    for (const char* part : {"frame-ancestors 'none'", "script-src 'self'", "X-Frame-Options: DENY\r\n",
                             "Referrer-Policy: no-referrer\r\n"})
        EXPECT_TRUE(headers.contains(part)) << part;
    EXPECT_TRUE(headers.endsWith("\r\n"));
    EXPECT_FALSE(headers.contains("\r\n\r\n")); // the server ends the header block, not us
    EXPECT_FALSE(headers.contains("unsafe"));
}

// Nothing in the page asks another site for anything: no address with a host of its own.
TEST(WebPageFiles, ThePageFetchesNothingFromElsewhere)
{
    for (const char* path : {"/", "/app.css", "/app.js"}) {
        const QByteArray bytes = WebPageFile(path)->Bytes;
        for (const char* part : {"http://", "https://", "//cdn", "@import", "url("})
            EXPECT_FALSE(bytes.contains(part)) << path << " has " << part;
    }
}
