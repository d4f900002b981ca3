// One main for every test executable: widgets need a QApplication (offscreen in tests).
#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Each test program keeps its own analysis cache: never the user's, never another test's.
    const QTemporaryDir analysisCache;
    if (qEnvironmentVariableIsEmpty("VOPA_ANALYSIS_CACHE_DIR"))
        qputenv("VOPA_ANALYSIS_CACHE_DIR", analysisCache.path().toUtf8());
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
