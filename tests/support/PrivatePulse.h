#pragma once
// A PulseAudio server of one test's own, with one null sink "vopa_loss" ("Loss_Output"), for
// tests that take a server away while something plays (the shared test server stays up).
// start() points this process's PulseAudio environment at it; the destructor puts it back.

#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

namespace vopa::test {

class PrivatePulse
{
public:
    PrivatePulse() = default;
    PrivatePulse(const PrivatePulse&) = delete;
    PrivatePulse& operator=(const PrivatePulse&) = delete;
    ~PrivatePulse();

    bool start();
    void stop();

private:
    int run(const QStringList& args);

    QTemporaryDir dir_;
    QProcessEnvironment env_;
    QProcessEnvironment saved_; // this process's variables before start()
    bool pointed_ = false;
};

} // namespace vopa::test
