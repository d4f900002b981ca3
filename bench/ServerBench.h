#pragma once
// The test services' database servers as the server benchmarks use them: the admin's address from
// what scripts/test-services.sh exports, and bench databases of their own, dropped at exit.

#include "library/uDbServer.h"

#include <QString>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace vopa::bench {

// VOPA_TEST_PG_<AName> or VOPA_TEST_MARIADB_<AName>.
inline QString ServerEnv(TServerKind AKind, const char* AName)
{
    const std::string prefix = AKind == TServerKind::PostgreSQL ? "VOPA_TEST_PG_" : "VOPA_TEST_MARIADB_";
    return qEnvironmentVariable((prefix + AName).c_str());
}

// The admin on the servers' own database; Port is 0 when no test server runs.
inline TServerAddress ServerAdmin(TServerKind AKind)
{
    return TServerAddress{AKind,
                          ServerEnv(AKind, "HOST"),
                          ServerEnv(AKind, "PORT").toInt(),
                          QStringLiteral("vopa_test"),
                          ServerEnv(AKind, "ADMIN"),
                          ServerEnv(AKind, "ADMIN_PASSWORD"),
                          false,
                          false,
                          qEnvironmentVariable("VOPA_TEST_SQL_CA_FILE")}; // the test servers speak TLS
}

// Makes the empty database AName as AAdmin (one an earlier run left is dropped first) and drops it
// at exit. Throws EVopaError.
inline void MakeBenchDatabase(const TServerAddress& AAdmin, const QString& AName)
{
    static std::vector<std::pair<TServerAddress, QString>> made;
    auto admin = OpenServerSession(AAdmin, {}, false);
    admin->Execute(QStringLiteral("DROP DATABASE IF EXISTS ") + AName);
    admin->Execute(QStringLiteral("CREATE DATABASE ") + AName);
    if (made.empty())
        std::atexit([] {
            for (const auto& entry : made) {
                try {
                    OpenServerSession(entry.first, {}, false)
                        ->Execute(QStringLiteral("DROP DATABASE IF EXISTS ") + entry.second);
                } catch (...) {
                }
            }
        });
    made.emplace_back(AAdmin, AName);
}

} // namespace vopa::bench
