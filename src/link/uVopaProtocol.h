#pragma once
// VOPA-IO line format: one message per line, a command word and argument words separated by
// single spaces, UTF-8, CR LF written, LF (with an optional CR before it) accepted.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace vopa {

// Longest line accepted from the server, in bytes before the LF.
inline constexpr int kVopaMaxLineBytes = 16384;

// Default TCP port of the studio server.
inline constexpr int kVopaDefaultPort = 5300;

// Link-level commands, used by the link itself.
inline constexpr const char* kVopaCmdHello = "HELLO";
inline constexpr const char* kVopaCmdWelcome = "WELCOME";
inline constexpr const char* kVopaCmdPing = "PING";
inline constexpr const char* kVopaCmdPong = "PONG";

// One studio-link line. A value type: copied freely between threads.
struct TVopaMessage
{
    QString Command;  // first word, a..z upper-cased; empty for an empty message
    QStringList Args; // remaining words as received

    // Argument AIndex (from 0), or ADefault when there is none. Any thread.
    QString Arg(int AIndex, const QString& ADefault = QString()) const;
    // Argument AIndex as a signed 32-bit integer (decimal, or hexadecimal after "$", "x", "X",
    // "0x", "0X"); ADefault when missing, incomplete or out of range. Any thread.
    int ArgInt(int AIndex, int ADefault) const;

    bool IsEmpty() const { return Command.isEmpty(); }
    bool operator==(const TVopaMessage&) const = default;
};

// Removes every character up to U+0020 (space and control characters) from both ends. Any thread.
QString VopaTrim(const QString& AText);

// Converts a whole text to int the way ArgInt does; false when it is not a complete integer
// or does not fit. Any thread.
bool VopaTextToInt(const QString& AText, int& AValue);

// One received line (terminator removed) as a message. Pure. Any thread.
TVopaMessage ParseLine(const QString& ALine);

// Command and arguments as the text of one line, without terminator: every argument trimmed,
// its spaces turned into "_", each preceded by one space. Pure. Any thread.
QString BuildLine(const QString& ACommand, const QStringList& AArgs);

// Bytes of one received line (LF removed) as text: one CR at the end is dropped, invalid UTF-8
// becomes U+FFFD. Any thread.
QString DecodeVopaLine(QByteArrayView ABytes);

// The computer name sent in HELLO: "COMPUTERNAME" when set, else the host name, else "PC".
// Any thread.
QString VopaComputerName();

} // namespace vopa
