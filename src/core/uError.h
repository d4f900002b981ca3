#pragma once
// The one error type of database and file operations: it carries a message for the user.

#include <QString>
#include <exception>
#include <string>

namespace vopa {

class EVopaError : public std::exception
{
public:
    explicit EVopaError(QString message) : FMessage(std::move(message)), FUtf8(FMessage.toStdString()) {}

    // The message, ready to be shown after a translated first line. Any thread.
    const QString& Message() const noexcept { return FMessage; }
    const char* what() const noexcept override { return FUtf8.c_str(); }

private:
    QString FMessage;
    std::string FUtf8;
};

} // namespace vopa
