/*
 * Sorts and ranks texts by the rules of the interface language, using one collator per thread that
 * is replaced when the language changes. Single comparisons ask that collator directly, and the
 * name order adds a tie-break on code units. Ranking a whole list takes a longer path: it reduces
 * the input to distinct texts, makes one sort key for each, sorts slot numbers by key and spreads
 * the resulting ranks back over the input positions.
 */
#include "uCollation.h"

#include "uLanguage.h"

#include <QHash>
#include <QLocale>
#include <algorithm>
#include <memory>

namespace vopa {

namespace {

struct TThreadCollator
{
    int Language = -1;
    std::unique_ptr<QCollator> Collator;
};

} // namespace

const QCollator& InterfaceCollator()
{
    // A collator keeps lazily built state behind a shared pointer, so every thread has its own.
    thread_local TThreadCollator cached;
    const int language = CurrentLanguage();
    // The language is compared on each call, so a switch takes effect at a thread's next call.
    // That call destroys the old collator, and a reference kept from before it then dangles.
    if (!cached.Collator || cached.Language != language) {
        auto collator = std::make_unique<QCollator>(QLocale(LanguageLocale()));
        collator->setCaseSensitivity(Qt::CaseInsensitive);
        collator->setNumericMode(true);
        collator->setIgnorePunctuation(false);
        cached.Collator = std::move(collator);
        cached.Language = language;
    }
    return *cached.Collator;
}

int CompareInterfaceText(const QString& a, const QString& b)
{
    return InterfaceCollator().compare(a, b);
}

bool InterfaceNameLess(const QString& a, const QString& b)
{
    const int c = CompareInterfaceText(a, b);
    // For "a.mp3" and "A.mp3" the collation gives 0, so code units decide: "A" (65) comes before
    // "a" (97). Identical texts give false both ways, as a sort requires.
    return c != 0 ? c < 0 : a < b;
}

// Each pointer is dereferenced, so none may be null, and the texts must stay alive and unchanged
// during the call.
std::vector<std::int32_t> CollationRanks(const std::vector<const QString*>& ATexts)
{
    // Distinct texts first: the collation key is the costly part.
    QHash<QString, std::int32_t> slotOf;
    slotOf.reserve(qsizetype(ATexts.size()));
    std::vector<std::int32_t> textSlots(ATexts.size());
    std::vector<const QString*> distinct;
    for (std::size_t i = 0; i < ATexts.size(); ++i) {
        const auto it = slotOf.constFind(*ATexts[i]);
        if (it != slotOf.constEnd()) {
            textSlots[i] = it.value();
            continue;
        }
        const auto slot = std::int32_t(distinct.size());
        slotOf.insert(*ATexts[i], slot);
        distinct.push_back(ATexts[i]);
        textSlots[i] = slot;
    }
    const QCollator& collator = InterfaceCollator();
    std::vector<QCollatorSortKey> keys;
    keys.reserve(distinct.size());
    for (const QString* text : distinct)
        keys.push_back(collator.sortKey(*text));
    std::vector<std::int32_t> order(distinct.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = std::int32_t(i);
    std::sort(order.begin(), order.end(), [&](std::int32_t x, std::int32_t y) {
        const int c = keys[std::size_t(x)].compare(keys[std::size_t(y)]);
        // The slot number breaks ties, so the order is the same on each run; the ranks do not
        // depend on it.
        return c != 0 ? c < 0 : x < y;
    });
    std::vector<std::int32_t> rankOfSlot(distinct.size());
    std::int32_t rank = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        // The rank rises only where the key differs from its neighbour's. The texts b, A, a, b get
        // slots b=0, A=1, a=2; sorted A, a, b they rank 0, 0, 1, and the result is 1, 0, 0, 1.
        if (i > 0 && keys[std::size_t(order[i - 1])].compare(keys[std::size_t(order[i])]) != 0)
            ++rank;
        rankOfSlot[std::size_t(order[i])] = rank;
    }
    std::vector<std::int32_t> ranks(ATexts.size());
    for (std::size_t i = 0; i < ranks.size(); ++i)
        ranks[i] = rankOfSlot[std::size_t(textSlots[i])];
    return ranks;
}

} // namespace vopa
