/*
 * Turns raw tag blocks into a flat tag list and picks the one embedded picture. Both public
 * functions go through the sources in a fixed order, because the first tag or picture met wins, so
 * moving a call changes the results. They hold no state.
 */
#include "uTags.h"

#include "uId3.h"

namespace vopa {

namespace {

void addListLines(QByteArrayView list, TTagList& tags)
{
    ForEachListString(list, [&](QByteArrayView s) {
        if (s.indexOf('=') >= 1)
            tags.Add(QString::fromUtf8(s));
    });
}

// Value bytes of the first comment whose name is `name` (ASCII case ignored); null when none.
QByteArray firstComment(QByteArrayView list, QByteArrayView name)
{
    QByteArray result;
    bool found = false;
    ForEachListString(list, [&](QByteArrayView s) {
        // The size test comes first, so s[name.size()] stays in range; "COVERART=" still passes
        // and has an empty value.
        if (found || s.size() <= name.size() || s[name.size()] != '=')
            return;
        if (QLatin1StringView(s.first(name.size())).compare(QLatin1StringView(name), Qt::CaseInsensitive) != 0)
            return;
        found = true;
        // A found but empty value must not be null, since null tells the caller that the name is
        // absent.
        result = s.sliced(name.size() + 1).toByteArray();
        if (result.isNull())
            result = QByteArray("");
    });
    return result;
}

} // namespace

void ReadTags(const TTagBlocks& blocks, TTagList& list)
{
    ParseId3v2TextFrames(blocks.Id3v2, list);
    addListLines(blocks.Ogg, list);
    addListLines(blocks.Ape, list);
    addListLines(blocks.Mp4, list);
    ParseId3v1(blocks.Id3v1, list);
}

QByteArray AlbumArtFromBlocks(const TTagBlocks& blocks)
{
    if (!blocks.Mp4Cover.isEmpty())
        return blocks.Mp4Cover;
    if (!blocks.FlacPicture.isEmpty())
        return blocks.FlacPicture;
    for (const auto& item : blocks.ApeBinary) {
        if (item.Data.isNull() || !item.Key.toUpper().contains(QLatin1String("COVER ART")))
            continue;
        // The data start with the picture's file name and a zero byte.
        const qsizetype zero = item.Data.indexOf('\0');
        // Without a zero byte, or with nothing after it, the item gives no picture and the next
        // one is tried.
        if (zero >= 0 && zero + 1 < item.Data.size())
            return item.Data.mid(zero + 1);
    }
    if (QByteArray picture = Id3v2PictureData(blocks.Id3v2); !picture.isEmpty())
        return picture;
    // A value that fails to decode or holds no picture does not end the search: COVERART comes
    // next.
    const QByteArray blockPicture = firstComment(blocks.Ogg, "METADATA_BLOCK_PICTURE");
    if (!blockPicture.isNull()) {
        QByteArray decoded;
        if (DecodeBase64(blockPicture, decoded)) {
            if (QByteArray data = FlacPictureData(decoded); !data.isEmpty())
                return data;
        }
    }
    const QByteArray coverArt = firstComment(blocks.Ogg, "COVERART");
    if (!coverArt.isNull()) {
        QByteArray decoded;
        if (DecodeBase64(coverArt, decoded))
            return decoded;
    }
    return {};
}

} // namespace vopa
