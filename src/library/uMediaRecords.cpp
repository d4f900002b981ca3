/*
 * Joins text fields for display and builds the lower-cased keys that searches compare; the keys
 * are copies, so they must be rebuilt after a field changes.
 */
#include "uMediaRecords.h"

#include "core/uUtils.h"

namespace vopa {

QString TMediaItem::DisplayText() const
{
    if (Artist.isEmpty())
        return Title;
    return Artist + QStringLiteral(" - ") + Title;
}

namespace {
// LowerSearchKey's mapping, applied in place to a freshly joined text (one allocation per key).
QString JoinLower(std::initializer_list<const QString*> AParts)
{
    // Counts the TABs between parts, so the list must not be empty.
    qsizetype size = qsizetype(AParts.size()) - 1;
    for (const QString* p : AParts)
        size += p->size();
    QString joined;
    joined.reserve(size);
    for (const QString* p : AParts) {
        if (p != *AParts.begin())
            joined += u'\t';
        joined += *p;
    }
    // Moving selects the toLower overload that may reuse the joined buffer.
    return std::move(joined).toLower();
}
} // namespace

void BuildSearchKeys(TMusicTrack& ATrack)
{
    ATrack.SearchKey = JoinLower({&ATrack.Item.Artist, &ATrack.Item.Title});
    ATrack.TextKey = JoinLower({&ATrack.Version, &ATrack.Album, &ATrack.Notes});
}

void BuildSearchKeys(TJingleRec& AJingle)
{
    AJingle.SearchKey = LowerSearchKey(AJingle.Item.Title);
    AJingle.TextKey = JoinLower({&AJingle.Description, &AJingle.Notes});
}

} // namespace vopa
