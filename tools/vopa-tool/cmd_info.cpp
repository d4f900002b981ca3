// vopa-tool info FILE [--json]: the folder browser's information text of a file, its cover
// picture, the BPM tag and the BPM estimate.
#include "ToolCommand.h"

#include "library/uFiles.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>
#include <QJsonValue>

namespace {

// Reads a file's information text, cover, tag BPM and estimated BPM through the library functions
// and prints them as JSON or text. The cover's format is found by its content, through an image
// reader on an in-memory buffer. All values are read before the output form is chosen, so both
// forms show the same data.
QString pictureFormat(const QByteArray& bytes)
{
    // QBuffer wants a pointer to a non-const array. The copy shares its bytes with the original,
    // so it costs next to nothing.
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    const QByteArray format = QImageReader::imageFormat(&buffer);
    // An empty format means that no installed image plugin knows the data, which is different from
    // having no cover.
    return format.isEmpty() ? QStringLiteral("unknown") : QString::fromLatin1(format);
}

int runInfo(const QStringList& args)
{
    using namespace vopa::tool;
    const QStringList files = positional(args);
    if (files.size() != 1) {
        printError(QStringLiteral("usage: vopa-tool info FILE [--json]"));
        return 2;
    }
    const QString file = files[0];
    const QString text = vopa::FileInfoText(file);
    const QByteArray cover = vopa::ReadAlbumArt(file);
    const double tagBpm = vopa::ReadTagBpm(file);
    const double estimatedBpm = vopa::EstimateBpm(file, 0);
    const QString format = cover.isEmpty() ? QString() : pictureFormat(cover);

    if (hasFlag(args, QStringLiteral("--json"))) {
        QJsonObject o;
        // The JSON keeps the text as it was read, with its own line ends; only the text output
        // changes them.
        o.insert(QStringLiteral("info_text"), text);
        // The key is present either way: null without a cover, an object with size and format
        // otherwise.
        if (cover.isEmpty())
            o.insert(QStringLiteral("cover"), QJsonValue::Null);
        else
            o.insert(QStringLiteral("cover"),
                     QJsonObject{{QStringLiteral("bytes"), qint64(cover.size())}, {QStringLiteral("format"), format}});
        o.insert(QStringLiteral("tag_bpm"), tagBpm);
        o.insert(QStringLiteral("estimated_bpm"), estimatedBpm);
        printJson(o);
    } else {
        QString shown = text;
        shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        // Drops one line end at the close: "a\r\nb\r\n" is shown as "a\nb".
        if (shown.endsWith(QLatin1Char('\n')))
            shown.chop(1);
        printLine(shown);
        printLine(QString());
        printLine(cover.isEmpty() ? QStringLiteral("Cover: none")
                                  : QStringLiteral("Cover: %1 bytes, %2").arg(cover.size()).arg(format));
        printLine(QStringLiteral("Tag BPM: %1").arg(tagBpm));
        // Rounded to one decimal, so 127.96 shows as 128.0, while the JSON carries the unrounded
        // value.
        printLine(QStringLiteral("Estimated BPM: %1").arg(estimatedBpm, 0, 'f', 1));
    }
    // The exit code depends only on whether the path is an existing file; missing tags or a
    // missing cover do not count as failure.
    return QFileInfo(file).isFile() ? 0 : 1;
}

} // namespace

VOPA_TOOL_COMMAND("info", "info FILE [--json]          information text, cover, BPM tag and BPM estimate of an audio file",
                  runInfo);
