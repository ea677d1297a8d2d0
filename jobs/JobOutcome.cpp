/*
 * Turns a finished job's outcome into the one line shown to the user: the status picks the
 * sentence, the outcome's paths are cut to their last names, and each refusal that leaves the
 * chosen file untouched ends with the same closing sentence.
 */
#include "jobs/JobOutcome.h"

#include <QFileInfo>

namespace coffrix {
namespace {

// Keeps only the last name of a path, so "/home/a/b.vlt" gives "b.vlt"; a path ending in "/" or an
// empty one has no such name and is shown whole.
QString Name(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    return name.isEmpty() ? path : name;
}

}  // namespace

QString OutcomeMessage(const JobOutcome& o)
{
    // `chosen` is the file the user picked, while `path` is the file the failure concerns; the two
    // may differ, as when the output cannot be written.
    const QString chosen = Name(o.chosen);
    const QString path = Name(o.path);
    // Built once and added only to failures that leave everything in place; success, a wrong
    // password and DeleteFailed do without it.
    const QString unchanged = QStringLiteral(" %1 was not changed.").arg(chosen);
    switch (o.status) {
    case JobStatus::Success:
        return QStringLiteral("Done: %1 was written.").arg(Name(o.output));
    case JobStatus::WrongPassword:
        return QStringLiteral("*** Invalid Password ***");
    case JobStatus::Damaged:
        return QStringLiteral("Could not decrypt %1: the file is damaged (%2).").arg(chosen, o.reason)
            + unchanged;
    case JobStatus::NotAFile:
        return QStringLiteral("%1 cannot be used: %2.").arg(path, o.reason) + unchanged;
    case JobStatus::BadName:
        return QStringLiteral("Cannot decrypt %1: %2.").arg(chosen, o.reason) + unchanged;
    case JobStatus::ReadFailed:
        return QStringLiteral("Could not read %1: %2.").arg(path, o.reason) + unchanged;
    case JobStatus::WriteFailed:
        return QStringLiteral("Could not write %1: %2.").arg(path, o.reason) + unchanged;
    case JobStatus::DiskFull:
        return QStringLiteral("Could not write %1: there is not enough space on the disk (%2).")
                   .arg(path, o.reason)
            + unchanged;
    // Here the output is already in place, so nothing is "unchanged": the sentence names the
    // written output and then the file that stayed behind.
    case JobStatus::DeleteFailed:
        return QStringLiteral("%1 was written, but %2 could not be deleted: %3.")
            .arg(Name(o.output), path, o.reason);
    case JobStatus::CheckFailed:
        return QStringLiteral("The encrypted copy of %1 did not read back correctly and was discarded (%2).")
                   .arg(chosen, o.reason)
            + unchanged;
    case JobStatus::BadSeeds:
        return QStringLiteral("The job seeds cannot be sealed: %1.").arg(o.reason) + unchanged;
    case JobStatus::InternalError:
        return QStringLiteral("Coffrix ran into an internal error (%1).").arg(o.reason) + unchanged;
    }
    return {};
}

}  // namespace coffrix
