#pragma once
// A real HTTP server on loopback for the now-playing tests: it keeps every request it got and
// answers each with a status (or never, to stand for a server that hangs).

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

namespace vopa::test {

// A loopback HTTP server that keeps every request it got and answers with AStatus (or never, when
// AStatus is empty).
class TLoopbackHttp
{
public:
    explicit TLoopbackHttp(QByteArray AStatus) : FStatus(std::move(AStatus))
    {
        QObject::connect(&FServer, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = FServer.nextPendingConnection()) {
                FSockets << s;
                QObject::connect(s, &QTcpSocket::readyRead, [this, s] {
                    FBuffers[s] += s->readAll();
                    const QByteArray& b = FBuffers[s];
                    const qsizetype head = b.indexOf("\r\n\r\n");
                    if (head < 0)
                        return;
                    qsizetype length = 0;
                    for (const QByteArray& line : b.left(head).split('\n'))
                        if (line.toLower().startsWith("content-length:"))
                            length = line.mid(15).trimmed().toLongLong();
                    if (b.size() < head + 4 + length)
                        return;
                    Requests << b;
                    FBuffers.remove(s);
                    if (!FStatus.isEmpty()) {
                        s->write("HTTP/1.1 " + FStatus +
                                 "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                        s->disconnectFromHost();
                    }
                });
            }
        });
        EXPECT_TRUE(FServer.listen(QHostAddress::LocalHost));
    }
    quint16 Port() const { return FServer.serverPort(); }
    QList<QByteArray> Requests;

private:
    QTcpServer FServer;
    QByteArray FStatus;
    QList<QTcpSocket*> FSockets;
    QHash<QTcpSocket*, QByteArray> FBuffers;
};

inline QByteArray BodyOf(const QByteArray& ARequest)
{
    return ARequest.mid(ARequest.indexOf("\r\n\r\n") + 4);
}

} // namespace vopa::test
