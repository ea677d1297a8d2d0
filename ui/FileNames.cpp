/*
 * Turns a path picked as text back into the bytes the jobs open, or refuses when that cannot be
 * told for sure. ChosenFileBytes encodes the path with QFile::encodeName; a path with no U+FFFD is
 * returned at once. Otherwise it walks the parts in order, growing the folder's bytes, and asks
 * OnlyEntryReadingAs about each part holding U+FFFD.
 */
#include "ui/FileNames.h"

#include <QFile>

#include <dirent.h>
#include <memory>

namespace coffrix {
namespace {

// True when exactly one entry of `folder` reads as `part`, and it is `bytes`.
bool OnlyEntryReadingAs(const QByteArray& folder, const QString& part, const QByteArray& bytes)
{
    // An empty folder is a relative path's first part, read in the current directory; closedir
    // runs when dir leaves scope.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.isEmpty() ? "." : folder.constData()), ::closedir);
    if (!dir)
        return false;
    int readingAs = 0;
    bool exact = false;
    while (const dirent* entry = ::readdir(dir.get())) {
        const QByteArray name(entry->d_name);
        // Every entry decoding to the part is counted, so two different byte names both shown as
        // the same text give 2 and a refusal.
        if (QFile::decodeName(name) == part) {
            ++readingAs;
            exact = exact || name == bytes;
        }
    }
    return readingAs == 1 && exact;
}

}  // namespace

std::optional<QByteArray> ChosenFileBytes(const QString& path)
{
    const QByteArray bytes = QFile::encodeName(path);
    if (!path.contains(QChar::ReplacementCharacter))
        return bytes;
    // Check each part that holds U+FFFD against what its folder really holds.
    const QStringList parts = path.split(QLatin1Char('/'));
    QByteArray folder = path.startsWith(QLatin1Char('/')) ? QByteArray("/") : QByteArray();
    for (const QString& part : parts) {
        if (part.isEmpty())
            continue;
        const QByteArray partBytes = QFile::encodeName(part);
        if (part.contains(QChar::ReplacementCharacter) && !OnlyEntryReadingAs(folder, part, partBytes))
            return std::nullopt;
        // A slash goes between parts unless the folder is empty or already ends in one: "/" then
        // "home" gives "/home", then "/home/x".
        folder += (folder.isEmpty() || folder.endsWith('/') ? QByteArray() : QByteArray("/")) + partBytes;
    }
    return bytes;
}

}  // namespace coffrix
