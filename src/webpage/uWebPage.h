#pragma once
// The second screen: the page a browser opens at the control server's address (a producer's
// tablet, a presenter's phone). Its three files are compiled into the program; the server asks
// for one by the request's path and sends it as it is, with the headers below. Nothing here
// reads the disk or the network, and the set of files is fixed: any other path is not ours.

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

namespace vopa::web {

struct TWebFile
{
    QByteArray Bytes;
    QByteArray ContentType; // with its charset, ready for the Content-Type header
};

// The file for a request path without its query: "/" and "/index.html" give the page,
// "/app.css" and "/app.js" its style and script. Anything else (another name, a "..", a
// different case, an encoded character) gives nothing, and the server answers 404. Any thread.
std::optional<TWebFile> WebPageFile(QByteArrayView APath);

// Header lines (each ending in CR LF) every page file goes out with: the page may load only
// its own files and talk only to this server; no other site may frame it or learn where its
// links come from. Any thread.
QByteArray WebPageHeaders();

} // namespace vopa::web
