#pragma once
// The test database servers started by scripts/test-services.sh (scripts/services/sqlservers.sh):
// where they listen, their admin and read-only roles, and scratch databases filled from an SQLite
// station. Every function: the test's thread.

#include "library/uDatabase.h"
#include "library/uDbCopy.h"
#include "library/uDbServer.h"

#include <QCoreApplication>
#include <QString>
#include <QUuid>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace vopa::test {

struct TTestServer
{
    TServerKind Kind = TServerKind::PostgreSQL;
    QString Host;
    int Port = 0;
    QString Admin;
    QString AdminPassword;
    QString Reader;
    QString ReaderPassword;
    QString CaFile; // the authority of the servers' certificates, made per run

    const char* Label() const { return Kind == TServerKind::PostgreSQL ? "PostgreSQL" : "MariaDB"; }
    TServerAddress AdminAddress(const QString& ADatabase) const
    {
        return TServerAddress{Kind, Host, Port, ADatabase, Admin, AdminPassword, false, false, CaFile};
    }
    // The program's settings for the read-only role on ADatabase.
    TDatabaseSettings ReaderSettings(const QString& ADatabase) const
    {
        TDatabaseSettings s;
        s.Type = ServerKindName(Kind);
        s.Host = Host;
        s.Port = Port;
        s.Name = ADatabase;
        s.User = Reader;
        s.Password = ReaderPassword;
        s.CaFile = CaFile;
        return s;
    }
};

// The server of that kind from the environment, if the test services started it.
inline std::optional<TTestServer> TestServer(TServerKind AKind)
{
    const char* prefix = AKind == TServerKind::PostgreSQL ? "VOPA_TEST_PG_" : "VOPA_TEST_MARIADB_";
    const auto env = [&](const char* AName) {
        return qEnvironmentVariable((std::string(prefix) + AName).c_str());
    };
    TTestServer s;
    s.Kind = AKind;
    s.Host = env("HOST");
    s.Port = env("PORT").toInt();
    s.Admin = env("ADMIN");
    s.AdminPassword = env("ADMIN_PASSWORD");
    s.Reader = env("READER");
    s.ReaderPassword = env("READER_PASSWORD");
    s.CaFile = qEnvironmentVariable("VOPA_TEST_SQL_CA_FILE");
    if (s.Host.isEmpty() || s.Port <= 0 || s.Admin.isEmpty() || s.Reader.isEmpty())
        return std::nullopt;
    return s;
}

// On CI a missing server is a failure (the services must have started it); elsewhere the test is
// skipped.
#define VOPA_REQUIRE_SQL_SERVER(server, kind)                                                                \
    const auto server##Found = ::vopa::test::TestServer(kind);                                               \
    if (!server##Found) {                                                                                    \
        if (qEnvironmentVariable("CI") == QLatin1String("true"))                                             \
            FAIL() << "no test database server (scripts/test-services.sh start) although CI=true";           \
        GTEST_SKIP() << "no test database server (start it with scripts/test-services.sh)";                  \
    }                                                                                                        \
    const ::vopa::test::TTestServer& server = *server##Found

// A database of its own on a test server, dropped again at the end. The read-only role may read
// what the admin makes in it (GrantReader after filling).
class TScratchDatabase
{
public:
    explicit TScratchDatabase(const TTestServer& AServer) : FServer(AServer)
    {
        FName = QStringLiteral("vt_%1_%2")
                    .arg(QCoreApplication::applicationPid())
                    .arg(QUuid::createUuid().toString(QUuid::Id128).left(12));
        auto admin = OpenServerSession(FServer.AdminAddress(DefaultDatabase()), {}, false);
        admin->Execute(QStringLiteral("CREATE DATABASE ") + FName);
        if (FServer.Kind == TServerKind::MariaDB)
            admin->Execute(
                QStringLiteral("GRANT SELECT ON %1.* TO '%2'@'127.0.0.1'").arg(FName, FServer.Reader));
    }
    ~TScratchDatabase()
    {
        try {
            auto admin = OpenServerSession(FServer.AdminAddress(DefaultDatabase()), {}, false);
            if (FServer.Kind == TServerKind::PostgreSQL)
                admin->Execute(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(FName));
            else
                admin->Execute(QStringLiteral("DROP DATABASE IF EXISTS ") + FName);
        } catch (...) {
            // The server goes with the test services anyway.
        }
    }
    TScratchDatabase(const TScratchDatabase&) = delete;
    TScratchDatabase& operator=(const TScratchDatabase&) = delete;

    const QString& Name() const { return FName; }
    TDatabaseSettings ReaderSettings() const { return FServer.ReaderSettings(FName); }

    // Copies an SQLite station in (as vopa-tool db-copy does) and lets the reader read all of it.
    TDbCopyResult Fill(const QString& ASqliteFile) const
    {
        const TDbCopyResult result = CopyStationToServer(ASqliteFile, FServer.AdminAddress(FName), false);
        GrantReader();
        return result;
    }
    void GrantReader() const
    {
        if (FServer.Kind != TServerKind::PostgreSQL)
            return; // granted on the whole database
        auto admin = OpenServerSession(FServer.AdminAddress(FName), {}, false);
        admin->Execute(QStringLiteral("GRANT SELECT ON ALL TABLES IN SCHEMA public TO ") + FServer.Reader);
    }
    // A statement as the admin on this database.
    void Admin(const QString& ASql) const
    {
        auto admin = OpenServerSession(FServer.AdminAddress(FName), {}, false);
        admin->Execute(ASql);
    }

private:
    QString DefaultDatabase() const { return QStringLiteral("vopa_test"); }

    TTestServer FServer;
    QString FName;
};

} // namespace vopa::test
