#pragma once
// Turning a stored media path into a file on this system: joining the station's folder and file
// columns the way its Windows paths are built, translating a Windows drive or share through the
// settings' path mappings, and completing a name stored without its extension. Players, pads,
// the library views and the station import share these rules, so one file name means one file
// everywhere. Pure text rules are safe on any thread; ResolveMediaFile and LocalMediaFile list a
// folder and so run on a worker (a dead share may hang them).

#include "core/uSettings.h"

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

namespace vopa {

// Joins a stored folder and file name the way the station's Windows paths are built:
// a name with its own drive ("C:") or share ("\\") is returned unchanged; otherwise
// folder + "\" (unless it already ends in one) + name.
QString JoinMediaPath(const QString& AFolder, const QString& AName);
// The same rules on the UTF-8 bytes of two stored columns (one conversion instead of three).
QString JoinMediaPathUtf8(QByteArrayView AFolder, QByteArrayView AName);

// Completes a stored file name that lacks its extension by looking in its folder,
// preferring the extensions of MediaExtensionPreference in their order.
QString ResolveMediaFile(const QString& AFileName);
const QStringList& MediaExtensionPreference();

// Translates a stored path for opening on this system with the settings' path mappings: the
// longest mapping whose From is a prefix of the path (ASCII case ignored, "\" and "/" alike,
// ending at a separator) replaces that prefix, and backslashes become "/". A drive or share path
// without a mapping stays as it is (it cannot be opened here); any other path only gets its
// backslashes turned into "/".
QString MapMediaPath(const QString& APath, const QList<TPathMapping>& AMappings);

// The file a player opens for a stored media file name: mapped to this system, then
// completed with its extension (MapMediaPath, then ResolveMediaFile).
QString LocalMediaFile(const QString& AFileName, const QList<TPathMapping>& AMappings);

} // namespace vopa
