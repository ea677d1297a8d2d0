#include "ui/JobText.h"

#include <QFile>

namespace coffrix {
namespace {

QString Name(const QByteArray& path, int length)
{
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray name = slash >= 0 && slash + 1 < path.size() ? path.mid(slash + 1) : path;
    return ElideMiddle(ShownPath(name), length);
}

}  // namespace

QString StageCaption(JobStage stage)
{
    switch (stage) {
    case JobStage::PreparingKey:
        return QStringLiteral("Preparing Key");
    case JobStage::CheckingPassword:
        return QStringLiteral("Checking Password");
    case JobStage::Compressing:
        return QStringLiteral("Compressing File");
    case JobStage::Encrypting:
        return QStringLiteral("Encrypting File");
    case JobStage::Checking:
        return QStringLiteral("Checking File");
    case JobStage::Decrypting:
        return QStringLiteral("Decrypting File");
    case JobStage::Decompressing:
        return QStringLiteral("Decompressing");
    }
    return {};
}

QString ShownPath(const QByteArray& path)
{
    return QFile::decodeName(path);
}

QString ElideMiddle(const QString& name, int length)
{
    if (length <= 0 || name.size() <= length)
        return name;
    const qsizetype kept = length - 1;
    const qsizetype head = (kept + 1) / 2;
    const qsizetype tail = kept - head;
    return name.left(head) + QChar(0x2026) + name.right(tail);
}

QString OutcomeMessage(const JobOutcome& o, int nameLength)
{
    const QString chosen = Name(o.chosen, nameLength);
    const QString path = Name(o.path, nameLength);
    const QString output = Name(o.output, nameLength);
    const QString unchanged = QStringLiteral(" %1 was not changed.").arg(chosen);
    switch (o.status) {
    case JobStatus::Success:
        return QStringLiteral("Done: %1 was written.").arg(output);
    case JobStatus::WrongPassword:
        return QStringLiteral("*** Invalid Password ***");
    case JobStatus::NewerVersion:
        return QStringLiteral("%1 was made by a newer version of Coffrix and cannot be opened by this one. Nothing "
                              "was changed.")
            .arg(chosen);
    case JobStatus::Damaged:
        return QStringLiteral("Could not decrypt %1: the file is damaged (%2).").arg(chosen, o.reason) + unchanged;
    case JobStatus::NotAFile:
        return QStringLiteral("%1 cannot be used: %2.").arg(path, o.reason) + unchanged;
    case JobStatus::BadName:
        return QStringLiteral("Cannot decrypt %1: %2.").arg(chosen, o.reason) + unchanged;
    case JobStatus::HasOtherNames:
        return QStringLiteral("%1 cannot be encrypted: it has other names (hard links), and its content would "
                              "stay readable under them.")
                   .arg(chosen)
            + unchanged;
    case JobStatus::Busy:
        return QStringLiteral("%1 cannot be used now: another job is working on it.").arg(chosen) + unchanged;
    case JobStatus::OutputExists:
        return QStringLiteral("%1 already exists in this folder and was not replaced.").arg(path) + unchanged;
    case JobStatus::OutputInTheWay:
        return QStringLiteral("Cannot write %1: %2.").arg(path, o.reason) + unchanged;
    case JobStatus::NameTooLong:
        return QStringLiteral("Cannot write %1: %2.").arg(path, o.reason) + unchanged;
    case JobStatus::ReadFailed:
        return QStringLiteral("Could not read %1: %2.").arg(path, o.reason) + unchanged;
    case JobStatus::WriteFailed:
    case JobStatus::DiskFull:
        if (o.outputWritten)
            return QStringLiteral("%1 was written, but could not be made safe on the disk: %2. %3 was kept.")
                .arg(output, o.reason, chosen);
        if (o.status == JobStatus::DiskFull)
            return QStringLiteral("Could not write %1: there is not enough space on the disk (%2).").arg(path, o.reason)
                + unchanged;
        return QStringLiteral("Could not write %1: %2.").arg(path, o.reason) + unchanged;
    case JobStatus::DeleteFailed:
        return QStringLiteral("%1 was written, but %2 could not be deleted: %3.").arg(output, path, o.reason);
    case JobStatus::RemovalUnsure:
        return QStringLiteral("%1 was written and %2 was deleted, but the deletion may not be on the disk yet (%3): "
                              "after a power cut, %2 may be back beside %1.")
            .arg(output, path, o.reason);
    case JobStatus::CheckFailed:
        return QStringLiteral("The %1 copy of %2 did not read back correctly and was discarded (%3).")
                   .arg(o.encrypting ? QStringLiteral("encrypted") : QStringLiteral("restored"), chosen, o.reason)
            + unchanged;
    case JobStatus::SourceChanged:
        if (o.outputWritten)
            return QStringLiteral("%1 was changed or replaced while Coffrix worked on it, so it was not deleted. "
                                  "%2 holds the version that was read.")
                .arg(chosen, output);
        return QStringLiteral("%1 changed while Coffrix was reading it, so %2 was not written. %1 was not deleted.")
            .arg(chosen, output);
    case JobStatus::Cancelled:
        return QStringLiteral("Cancelled.") + unchanged;
    case JobStatus::OutOfResources:
        return QStringLiteral("Coffrix ran out of resources: %1.").arg(o.reason) + unchanged;
    case JobStatus::BadSeeds:
        return QStringLiteral("The job seeds cannot be sealed: %1.").arg(o.reason) + unchanged;
    case JobStatus::InternalError:
        return QStringLiteral("Coffrix ran into an internal error (%1).").arg(o.reason) + unchanged;
    }
    return {};
}

}  // namespace coffrix
