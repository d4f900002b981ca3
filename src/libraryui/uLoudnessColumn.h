#pragma once
// The loudness column of the music and jingle lists: the integrated loudness of each row's file
// as the analysis cache knows it, empty where the file is not measured yet. The cache is read on
// a job worker (every file's size and time are looked up on the disk, which may be a share); the
// lists show the values once they are in.
//
// Every member: main thread only.

#include "core/uJobs.h"
#include "core/uSettings.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

namespace vopa {

class TLoudnessColumn
{
public:
    // Reads the loudness of these files (as the items store them; the path mappings make them
    // local) on a worker. A newer request replaces one on its way; the values shown stay until
    // the new ones are in.
    void Refresh(QStringList AFiles, QList<TPathMapping> AMappings);
    // Forgets every value (and a request on its way).
    void Clear();
    bool Busy() const { return FLane.Busy(); }
    // NaN when the file is not measured (yet).
    double Loudness(const QString& AFile) const;
    // Called when new values are in.
    std::function<void()> OnChanged;

private:
    QHash<QString, double> FValues;
    TJobLane FLane;
};

// The column's caption, its hint and the text of a value ("-14.2"; empty for NaN). Any thread.
QString LoudnessColumnCaption();
QString LoudnessColumnHint();
QString LoudnessCellText(double ALufs);

} // namespace vopa
