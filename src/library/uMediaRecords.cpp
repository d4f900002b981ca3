#include "uMediaRecords.h"

#include "core/uUtils.h"

namespace vopa {

QString TMediaItem::DisplayText() const
{
    if (Artist.isEmpty())
        return Title;
    return Artist + QStringLiteral(" - ") + Title;
}

void BuildSearchKeys(TMusicTrack& ATrack)
{
    const QChar tab(u'\t');
    ATrack.SearchKey = LowerSearchKey(ATrack.Item.Artist + tab + ATrack.Item.Title);
    ATrack.TextKey = LowerSearchKey(ATrack.Version + tab + ATrack.Album + tab + ATrack.Notes);
}

void BuildSearchKeys(TJingleRec& AJingle)
{
    const QChar tab(u'\t');
    AJingle.SearchKey = LowerSearchKey(AJingle.Item.Title);
    AJingle.TextKey = LowerSearchKey(AJingle.Description + tab + AJingle.Notes);
}

} // namespace vopa
