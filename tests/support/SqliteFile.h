#pragma once
// Station databases and other SQLite fixtures written with the plain C interface: the program
// itself never writes a station database, so the tests do it without it.

#include <QString>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <string>

namespace vopa::test {

// Runs ASql (any number of statements) on the file APath, made when it does not exist; an error
// fails the calling test with SQLite's message. The test's thread.
inline void WriteDb(const QString& APath, const char* ASql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(APath.toUtf8().constData(), &db), SQLITE_OK);
    char* err = nullptr;
    const int rc = sqlite3_exec(db, ASql, nullptr, nullptr, &err);
    const std::string msg = err ? err : "";
    sqlite3_free(err);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << msg;
}

inline void WriteDb(const QString& APath, const std::string& ASql)
{
    WriteDb(APath, ASql.c_str());
}

inline void WriteDb(const QString& APath, const QString& ASql)
{
    WriteDb(APath, ASql.toUtf8().constData());
}

} // namespace vopa::test
