// The now-playing template and the names it is filled with, from arbitrary bytes (the template is
// typed by the station, the names come from the files' tags): the text is one line, and a template
// without '%' comes out as it went in. The input's parts (template, artist, title, station, end
// text) are separated by '|', so the seeds stay readable text.
#include "asrun/uNowPlaying.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString all = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QStringList parts = all.split(u'|');
    vopa::TNowPlaying info;
    info.Artist = parts.value(1);
    info.Title = parts.value(2);
    info.Station = parts.value(3);
    info.Ended = size > 0 && (data[0] & 1);
    const QString text = vopa::ExpandNowPlayingTemplate(parts.value(0), info, parts.value(4));
    if (text.contains(u'\n') || text.contains(u'\r'))
        __builtin_trap();
    const QString plain = parts.value(0);
    if (!info.Ended && !plain.contains(u'%') && !plain.contains(u'\n') && !plain.contains(u'\r') &&
        !plain.contains(u'\t') && text != plain)
        __builtin_trap();
    return 0;
}
