#pragma once
// Selecting a folder in the data source panel's tree lists the folders on the way on a worker:
// these wait for the answer the way a presenter waits for the tree to open.

#include "libraryui/uDataSource.h"

#include <QTest>
#include <memory>
#include <optional>

namespace vopa::test {

// Selects APath and waits until the tree says whether it could; false also when it took longer
// than ATimeoutMs.
inline bool SelectFolderAndWait(TDataSourcePanel& APanel, const QString& APath, int ATimeoutMs = 15000)
{
    auto found = std::make_shared<std::optional<bool>>();
    APanel.SelectFolderPath(APath, [found](bool AFound) { *found = AFound; });
    if (!QTest::qWaitFor([found] { return found->has_value(); }, ATimeoutMs))
        return false;
    return found->value();
}

// Waits until the tree's listings and drive list have come.
inline bool WaitForFolderTree(const TDataSourcePanel& APanel, int ATimeoutMs = 15000)
{
    return QTest::qWaitFor([&APanel] { return !APanel.FolderWorkPending(); }, ATimeoutMs);
}

} // namespace vopa::test
