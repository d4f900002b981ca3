// Every control a presenter uses can be found by screen readers and desktop automation: the
// main window's accessibility tree (what AT-SPI reads) holds no button, box or slider without a
// name, and the names follow the interface language.
#include "LanguageGuard.h"
#include "MainTestSupport.h"
#include "players/uDeck.h"
#include "players/uJinglePad.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QTest>
#include <functional>

using namespace vopa;
using vopa::test::MainWindowTest;

namespace {

struct TNode
{
    QAccessible::Role Role;
    QString Name;
    QString Description;
    QString ObjectName;
};

// All visible nodes under the window, depth first.
std::vector<TNode> Walk(QWidget& window)
{
    std::vector<TNode> nodes;
    std::function<void(QAccessibleInterface*)> visit = [&](QAccessibleInterface* node) {
        if (!node || !node->isValid() || node->state().invisible)
            return;
        nodes.push_back({node->role(), node->text(QAccessible::Name), node->text(QAccessible::Description),
                         node->object() ? node->object()->objectName() : QString()});
        for (int i = 0; i < node->childCount(); ++i)
            visit(node->child(i));
    };
    visit(QAccessible::queryAccessibleInterface(&window));
    return nodes;
}

const TNode* Find(const std::vector<TNode>& nodes, const QString& objectName)
{
    for (const TNode& n : nodes)
        if (n.ObjectName == objectName)
            return &n;
    return nullptr;
}

} // namespace

TEST_F(MainWindowTest, NoControlInTheAccessibilityTreeIsWithoutAName)
{
    Settings().Layout.DeckCount = 3;
    Settings().General.Standalone = false; // the NEXT LIVE box is shown
    TfrmMain& w = MakeWindow();
    w.resize(1600, 940);
    w.show();
    QTest::qWait(0);
    const auto nodes = Walk(w);
    ASSERT_GT(nodes.size(), 20u);
    int controls = 0;
    for (const TNode& n : nodes) {
        switch (n.Role) {
        case QAccessible::PushButton:
        case QAccessible::CheckBox:
        case QAccessible::RadioButton:
        case QAccessible::ComboBox:
        case QAccessible::Slider:
            ++controls;
            EXPECT_FALSE(n.Name.trimmed().isEmpty())
                << "role " << int(n.Role) << " object '" << n.ObjectName.toStdString() << "' has no name";
            break;
        default:
            break;
        }
    }
    EXPECT_GT(controls, 15);

    // The icon-only player buttons, the tempo and the NEXT LIVE box, by name and hint.
    const TNode* play = Find(nodes, "btnPlay");
    ASSERT_TRUE(play);
    EXPECT_EQ(play->Name, "Speler 1: Afspelen");
    const TNode* reset = Find(nodes, "btnTempoReset");
    ASSERT_TRUE(reset);
    EXPECT_EQ(reset->Description, "Tempo terug op 0%");
    const TNode* nextLive = Find(nodes, "pnlNextLive");
    ASSERT_TRUE(nextLive);
    EXPECT_EQ(nextLive->Name, "STRAKS LIVE");
    EXPECT_FALSE(nextLive->Description.isEmpty());

    // Another language: the names follow.
    {
        const test::LanguageGuard french(1);
        App->ApplyLanguage();
        const auto fr = Walk(w);
        const TNode* lecture = Find(fr, "btnPlay");
        ASSERT_TRUE(lecture);
        EXPECT_EQ(lecture->Name, "Lecteur 1: Lecture");
        EXPECT_EQ(Find(fr, "pnlNextLive")->Name, "BIENTÔT EN DIRECT");
    }
    App->ApplyLanguage();
}

TEST(JinglePadAccessibility, NumberCaptionAndHintInTheCurrentLanguage)
{
    TJinglePad pad;
    pad.SetPadNumber(3);
    EXPECT_EQ(pad.accessibleName(), "Pad 3: leeg");
    TPadInfo info;
    info.HasJingle = true;
    info.Caption = "Station ID";
    info.Item.FileName = "/srv/jingles/id.mp3";
    pad.SetInfo(info);
    EXPECT_EQ(pad.accessibleName(), "Pad 3: Station ID");
    EXPECT_EQ(pad.accessibleDescription(), "Station ID\n/srv/jingles/id.mp3");
    pad.SetInfo(TPadInfo{});
    const test::LanguageGuard english(2);
    pad.ApplyLanguage();
    EXPECT_EQ(pad.accessibleName(), "Pad 3: empty");
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(&pad);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->text(QAccessible::Name), "Pad 3: empty");
}
