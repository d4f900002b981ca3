#pragma once
// A JACK server of one test's own (dummy driver, 48000 Hz, 512 frames, 8 playback ports) under
// a server name of its own, for tests that take the server away while something plays (the
// shared test server stays up). start() points this process's JACK_DEFAULT_SERVER at it; the
// destructor stops it and puts the variable back.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace vopa::test {

class PrivateJack
{
public:
    PrivateJack();
    PrivateJack(const PrivateJack&) = delete;
    PrivateJack& operator=(const PrivateJack&) = delete;
    ~PrivateJack();

    // Starts the server (again, under the same name) and waits until it takes clients.
    bool start();
    // Stops the server and waits until it has gone.
    void stop();
    const QString& name() const { return name_; }
    // What the server printed when start() failed.
    const QString& log() const { return log_; }

private:
    QProcess proc_;
    QString name_;
    QString log_;
    QTemporaryDir dir_; // the server's log
    QByteArray saved_;
    bool hadSaved_ = false;
};

} // namespace vopa::test
