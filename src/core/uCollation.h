#pragma once
// Order of names shown in lists (music, jingles, folders, files): the collation of the interface
// language, so "Émile" sorts with E and "Ørsted" with O, case ignored, and numbers inside names
// in their natural order ("Track 2" before "Track 10").

#include <QCollator>
#include <QString>
#include <cstdint>
#include <vector>

namespace vopa {

// A collator of the current interface language: case ignored, numbers in natural order. The
// calling thread's own copy, made again when the language changed; never share it with another
// thread. Any thread.
const QCollator& InterfaceCollator();

// Three-way comparison in the interface collation. Any thread.
int CompareInterfaceText(const QString& a, const QString& b);

// Names in the interface collation; names it calls equal (a.mp3 and A.mp3) ordered by their code
// units, so the order is fully determined. Any thread.
bool InterfaceNameLess(const QString& a, const QString& b);

// Ranks of texts in the interface collation: texts the collation calls equal share a rank and a
// smaller rank sorts first. Each distinct text is collated once, so a list of many repeated
// values (genres, artists) costs little. Any thread.
std::vector<std::int32_t> CollationRanks(const std::vector<const QString*>& ATexts);

} // namespace vopa
