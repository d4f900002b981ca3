// The Stream Decks the driver supports, the udev rule that opens them to the user at the seat
// and the AppStream data that tells software centres which devices the program serves must
// name the same USB IDs: a model added to the driver but not to the rule could not be opened.
#include "streamdeck/uStreamDeck.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <gtest/gtest.h>

using namespace vopa;

namespace {

QString ReadSource(const QString& relative)
{
    QFile f(qEnvironmentVariable("VOPA_TEST_SOURCE_DIR") + "/" + relative);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QString Id(std::uint16_t vendor, std::uint16_t product)
{
    return QStringLiteral("%1:%2").arg(vendor, 4, 16, QLatin1Char('0')).arg(product, 4, 16, QLatin1Char('0'));
}

QSet<QString> DriverIds()
{
    QSet<QString> ids;
    for (const TDeckModel& m : DeckModels())
        ids.insert(Id(kElgatoVendorId, m.ProductId));
    return ids;
}

// "vvvv:pppp" of every rule line of a subsystem that tags the device for the seat's user.
QSet<QString> UdevIds(const QString& rules, const QString& subsystem)
{
    QSet<QString> ids;
    static const QRegularExpression line(
        QStringLiteral(R"re(^SUBSYSTEM=="(\w+)",\s*ATTRS\{idVendor\}=="([0-9a-fA-F]{4})",\s*)re"
                       R"re(ATTRS\{idProduct\}=="([0-9a-fA-F]{4})",\s*TAG\+="uaccess"\s*$)re"),
        QRegularExpression::MultilineOption);
    for (auto it = line.globalMatch(rules); it.hasNext();) {
        const auto m = it.next();
        if (m.captured(1) == subsystem)
            ids.insert(m.captured(2).toLower() + ":" + m.captured(3).toLower());
    }
    return ids;
}

QSet<QString> MetainfoIds(const QString& xml)
{
    QSet<QString> ids;
    static const QRegularExpression alias(
        QStringLiteral(R"re(<modalias>usb:v([0-9A-F]{4})p([0-9A-F]{4})d\*</modalias>)re"));
    for (auto it = alias.globalMatch(xml); it.hasNext();) {
        const auto m = it.next();
        ids.insert(m.captured(1).toLower() + ":" + m.captured(2).toLower());
    }
    return ids;
}

} // namespace

TEST(DeviceIds, DriverUdevRuleAndAppStreamDataNameTheSameStreamDecks)
{
    if (qEnvironmentVariableIsEmpty("VOPA_TEST_SOURCE_DIR"))
        GTEST_SKIP() << "run through ctest (VOPA_TEST_SOURCE_DIR names the sources)";
    const QString rules = ReadSource("packaging/udev/70-vopa-streamdeck.rules");
    const QString metainfo = ReadSource("packaging/linux/vopa-live.metainfo.xml.in");
    ASSERT_FALSE(rules.isEmpty());
    ASSERT_FALSE(metainfo.isEmpty());
    const QSet<QString> driver = DriverIds();
    ASSERT_EQ(driver.size(), 4);
    EXPECT_EQ(UdevIds(rules, "hidraw"), driver);
    EXPECT_EQ(UdevIds(rules, "usb"), driver);
    EXPECT_EQ(MetainfoIds(metainfo), driver);
    // No modalias in another spelling slips past the pattern above.
    EXPECT_EQ(metainfo.count("<modalias>"), driver.size());
}
