#pragma once
// A 10 ms timer on the calling (main) thread that remembers the longest gap between two of its
// ticks: how long the thread was held while a test drives the program.

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>

namespace vopa::test {

class TTickWatch
{
public:
    TTickWatch()
    {
        FTimer.setInterval(10);
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            const qint64 now = FClock.elapsed();
            FLongest = std::max(FLongest, now - FLast);
            FLast = now;
        });
        FClock.start();
        FTimer.start();
    }
    void Stop() { FTimer.stop(); }
    // The longest gap between two ticks so far (ms).
    qint64 LongestMs() const { return FLongest; }

private:
    QElapsedTimer FClock;
    QTimer FTimer;
    qint64 FLast = 0;
    qint64 FLongest = 0;
};

} // namespace vopa::test
