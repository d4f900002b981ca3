#pragma once
// A small RFC 4180 reader for the tests: the report is read back the way a spreadsheet would
// (quoted fields with doubled quotes and line breaks, CRLF between records, a UTF-8 BOM first).

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace vopa::test {

inline QList<QStringList> ReadCsv(const QByteArray& AData, bool* ABom = nullptr)
{
    QByteArray data = AData;
    const bool bom = data.startsWith("\xEF\xBB\xBF");
    if (ABom)
        *ABom = bom;
    if (bom)
        data.remove(0, 3);
    const QString text = QString::fromUtf8(data);
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    bool any = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        any = true;
        if (quoted) {
            if (c == u'"') {
                if (i + 1 < text.size() && text[i + 1] == u'"') {
                    field += u'"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            row << field;
            field.clear();
        } else if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            row << field;
            rows << row;
            row.clear();
            field.clear();
            any = false;
            ++i;
        } else {
            field += c;
        }
    }
    if (any) {
        row << field;
        rows << row;
    }
    return rows;
}

// Runs vopa-tool and keeps only its standard output (what a report script reads); its exit code,
// -1 when it did not run to its end.
inline int RunToolStdout(const QStringList& AArgs, QByteArray& AOut)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(qEnvironmentVariable("VOPA_BUILD_DIR") + QStringLiteral("/tools/vopa-tool"), AArgs);
    if (!p.waitForStarted(10000) || !p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    AOut = p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

} // namespace vopa::test
