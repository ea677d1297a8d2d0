#include "jobs/VltFormat.h"

#include <QFileInfo>

namespace coffrix {
namespace {

// Length in UTF-16 units of `text` without its last `count` characters
// (code points), or -1 when it has no more than `count`.
qsizetype LengthWithoutLast(const QString& text, int count)
{
    qsizetype end = text.size();
    for (int i = 0; i < count; ++i) {
        if (end == 0)
            return -1;
        --end;
        if (end > 0 && text[end].isLowSurrogate() && text[end - 1].isHighSurrogate())
            --end;
    }
    return end;
}

}  // namespace

QString EncryptedName(const QString& sourcePath)
{
    return sourcePath + QStringLiteral(".vlt");
}

QString RestoredName(const QString& encryptedPath)
{
    const QString name = QFileInfo(encryptedPath).fileName();
    const qsizetype kept = LengthWithoutLast(name, 4);
    if (kept <= 0)
        return {};
    const QString restored = name.left(kept);
    if (restored == QLatin1String(".") || restored == QLatin1String(".."))
        return {};
    return encryptedPath.left(encryptedPath.size() - (name.size() - kept));
}

}  // namespace coffrix
