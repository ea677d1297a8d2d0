// The sentences a user reads about a job, in the windows and on the command
// line: one for each outcome a job can have, so the unit grows with the
// statuses (it is longer than most on purpose, and OutcomeMessage is one
// switch for the same reason).
#include "ui/JobText.h"

#include <QFile>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace coffrix {
namespace {

// Takes what follows the last '/' as the name, so "/home/u/Photos/a.jpg" gives "a.jpg". A path
// with no slash, or one that ends in a slash such as "dir/", is kept whole, because there is
// nothing after that slash to show. The bytes are then decoded and cut in the middle to `length`.
QString Name(const QByteArray& path, int length)
{
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray name = slash >= 0 && slash + 1 < path.size() ? path.mid(slash + 1) : path;
    return ElideMiddle(ShownPath(name), length);
}

// Always groups digits the English way ("1,234 files"), whatever the user's locale. Only a count
// of exactly 1 takes the singular, so 0 reads "0 files".
QString Counted(std::int64_t count, const char* one, const char* many)
{
    return QLocale(QLocale::English).toString(qlonglong{count}) + QLatin1Char(' ')
        + QLatin1String(count == 1 ? one : many);
}

// Every path is listed, joined by ", ". An empty list gives an empty string.
QString Named(const std::vector<QByteArray>& paths)
{
    QStringList names;
    for (const QByteArray& path : paths)
        names << ShownPath(path);
    return names.join(QStringLiteral(", "));
}

// At most `shown` of `paths`, then how many more: "a, b and 3 more".
QString NamedSome(const std::vector<QByteArray>& paths, std::size_t shown = 5)
{
    // With 7 paths and `shown` 5, this gives "a, b, c, d, e and 2 more". Up to `shown` paths are
    // listed in full, with no "more".
    if (paths.size() <= shown)
        return Named(paths);
    const std::vector<QByteArray> first(paths.begin(), paths.begin() + static_cast<std::ptrdiff_t>(shown));
    return QStringLiteral("%1 and %2 more").arg(Named(first)).arg(paths.size() - shown);
}

// "2 items in Photos cannot be read: a.jpg, sub"
QString UnreadableWords(const JobOutcome& o, const QString& chosen)
{
    // The count covers every unreadable entry, while the names are capped by NamedSome, so the
    // count can exceed the names listed.
    return QStringLiteral("%1 in %2 cannot be read: %3")
        .arg(Counted(std::ssize(o.unreadableEntries), "item", "items"), chosen, NamedSome(o.unreadableEntries));
}

// Whole MiB, rounded up: what --max-cost takes.
std::uint64_t MiBUp(std::uint64_t bytes)
{
    // Adding 2^20 - 1 before the shift rounds up: 1 byte gives 1, 1,048,576 gives 1, 1,048,577
    // gives 2, and 0 gives 0.
    return (bytes + (std::uint64_t{1} << 20) - 1) >> 20;
}

}  // namespace

// The checks run in order and the first match wins. An exact multiple of 1 GiB gives whole GiB ("4
// GiB"). Any other amount from 16 GiB up gets one decimal. From 1 MiB up the amount is truncated
// to whole MiB, so 1.5 GiB reads "1536 MiB" and 1.5 MiB reads "1 MiB". Anything smaller is
// truncated KiB, and 0 gives "0 KiB".
QString MemoryText(std::uint64_t bytes)
{
    constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
    constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
    if (bytes >= kGiB && bytes % kGiB == 0)
        return QStringLiteral("%1 GiB").arg(bytes / kGiB);
    // Only reached when the amount is not a whole number of GiB, such as 20.5 GiB, which gives
    // "20.5 GiB".
    if (bytes >= 16 * kGiB)
        return QStringLiteral("%1 GiB").arg(static_cast<double>(bytes) / static_cast<double>(kGiB), 0, 'f', 1);
    if (bytes >= kMiB)
        return QStringLiteral("%1 MiB").arg(bytes / kMiB);
    return QStringLiteral("%1 KiB").arg(bytes >> 10);
}

QString SpaceText(std::uint64_t bytes)
{
    // Rounded up: a shortfall said smaller than it is would not be enough
    // to free.
    constexpr double kKiB = 1024.0;
    constexpr double kMiB = kKiB * 1024;
    constexpr double kGiB = kMiB * 1024;
    // Rounds up at the given number of decimals; the scale of 10 suits the one decimal used for
    // GiB. For example, 1.21 GiB gives ceil(12.1) / 10 = 1.3, so "1.3 GiB".
    const auto up = [](double units, int decimals) {
        const double scale = decimals == 0 ? 1.0 : 10.0;
        return QString::number(std::ceil(units * scale) / scale, 'f', decimals);
    };
    const auto b = static_cast<double>(bytes);
    // Each unit is used from one whole unit up. Below 1 MiB, 700.2 KiB gives "701 KiB", 1 byte
    // gives "1 KiB" and 0 gives "0 KiB".
    if (b >= kGiB)
        return up(b / kGiB, 1) + QStringLiteral(" GiB");
    if (b >= kMiB)
        return up(b / kMiB, 0) + QStringLiteral(" MiB");
    return up(b / kKiB, 0) + QStringLiteral(" KiB");
}

QString CostText(const StrongCost& cost)
{
    // Only an opslimit of exactly 1 reads "pass". The memory goes through MemoryText, so 16 passes
    // with 4 GiB reads "16 passes over 4 GiB".
    return QStringLiteral("%1 %2 over %3")
        .arg(cost.opslimit)
        .arg(cost.opslimit == 1 ? QStringLiteral("pass") : QStringLiteral("passes"), MemoryText(cost.memlimit));
}

QString MaxCostValue(const StrongCost& cost)
{
    // Because the memory is rounded up, the suggested value never allows less memory than the file
    // asks for. For example, 16 passes over 4 GiB gives "16:4096".
    return QStringLiteral("%1:%2").arg(cost.opslimit).arg(MiBUp(cost.memlimit));
}

QString StageCaption(JobStage stage)
{
    // Every stage has a case. The empty string after the switch is returned only for a value that
    // no case names.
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
    case JobStage::Removing:
        return QStringLiteral("Removing Folder");
    }
    return {};
}

QString StageWords(JobStage stage, int keySeconds)
{
    // `keySeconds` is used only by the two key stages. Every other stage ignores it.
    switch (stage) {
    case JobStage::PreparingKey:
        return QStringLiteral("Preparing key (about %1 s)").arg(keySeconds);
    case JobStage::CheckingPassword:
        return QStringLiteral("Checking password (about %1 s)").arg(keySeconds);
    case JobStage::Compressing:
        return QStringLiteral("Compressing");
    case JobStage::Encrypting:
        return QStringLiteral("Encrypting");
    case JobStage::Checking:
        return QStringLiteral("Checking");
    case JobStage::Decrypting:
        return QStringLiteral("Decrypting");
    case JobStage::Decompressing:
        return QStringLiteral("Decompressing");
    case JobStage::Removing:
        return QStringLiteral("Removing");
    }
    return {};
}

QString RunPlace(int index, int total)
{
    // `index` counts from 0 but is shown from 1, so index 1 of 3 gives "file 2 of 3". A total of 1
    // or less gives an empty string.
    return total > 1 ? QStringLiteral("file %1 of %2").arg(index + 1).arg(total) : QString();
}

QString FolderCountWords(JobStage stage, const QString& name, std::int64_t done, std::int64_t total)
{
    // Any stage other than Removing reads as "Encrypting".
    return QStringLiteral("%1 %2 \u2014 %3")
        .arg(stage == JobStage::Removing ? QStringLiteral("Removing") : QStringLiteral("Encrypting"), name,
             FileCountText(stage, done, total));
}

QString FileCountText(JobStage stage, std::int64_t done, std::int64_t total)
{
    // Unlike Counted, this uses the default locale, so the grouping follows the user's settings.
    const QLocale locale;
    // The plural follows `total`, not `done`: "0 of 1 file" and "1 of 2 files".
    const bool one = total == 1;
    const QString what = stage == JobStage::Removing ? (one ? QStringLiteral("item") : QStringLiteral("items"))
                                                     : (one ? QStringLiteral("file") : QStringLiteral("files"));
    return QStringLiteral("%1 of %2 %3").arg(locale.toString(qlonglong{done}), locale.toString(qlonglong{total}), what);
}

QString TimeLeftText(qint64 seconds)
{
    // Under 90 seconds, the time is shown in seconds, floored at 1, so 0 or a negative value reads
    // "about 1 s left". From 90 up, minutes are rounded up: 90 gives 149 / 60 = 2 and 125 gives 3.
    if (seconds < 90)
        return QStringLiteral("about %1 s left").arg(std::max<qint64>(seconds, 1));
    return QStringLiteral("about %1 min left").arg((seconds + 59) / 60);
}

QString ShownPath(const QByteArray& path)
{
    return QFile::decodeName(path);
}

QString ElideMiddle(const QString& name, int length)
{
    // Counts QString characters (UTF-16 units). A length of 0 or less, or a name already short
    // enough, returns the name unchanged.
    if (length <= 0 || name.size() <= length)
        return name;
    // One place goes to the "…", and the head gets the odd character. For "abcdefghij" with length
    // 6: kept 5, head 3, tail 2, giving "abc…ij". A length of 1 gives "…" alone.
    const qsizetype kept = length - 1;
    const qsizetype head = (kept + 1) / 2;
    const qsizetype tail = kept - head;
    return name.left(head) + QChar(0x2026) + name.right(tail);
}

// One case for each status, in one switch, so that a new status does not
// compile until it has its words: longer than a function should be, on
// purpose.
QString OutcomeMessage(const JobOutcome& o, int nameLength)
{
    // The three names are worked out once, and each case picks among them. `chosen` is what the
    // user picked, `path` is the file the failure concerns, and `output` is the file written.
    const QString chosen = Name(o.chosen, nameLength);
    const QString path = Name(o.path, nameLength);
    const QString output = Name(o.output, nameLength);
    // The leading space lets this be appended after a sentence that ends in a period. Cases where
    // something did change leave it off.
    const QString unchanged = QStringLiteral(" %1 was not changed.").arg(chosen);
    switch (o.status) {
    case JobStatus::Success:
        return SuccessLine(o, nameLength);
    case JobStatus::WrongPassword:
        return InvalidPasswordMessage();
    case JobStatus::NewerVersion:
        return QStringLiteral("%1 was made by a newer version of Coffrix and cannot be opened by this one. Nothing "
                              "was changed.")
            .arg(chosen);
    case JobStatus::Damaged:
        return QStringLiteral("Could not decrypt %1: the file is damaged (%2).").arg(chosen, o.reason) + unchanged;
    case JobStatus::CostTooHigh:
        // CostRefusal ends without a period, so the --max-cost hint continues the same sentence.
        return CostRefusal(chosen, o.cost, o.allowedCost)
            + QStringLiteral("; --max-cost %1 allows it.").arg(MaxCostValue(o.cost)) + unchanged;
    case JobStatus::NotEnoughMemory:
        // `encrypting` decides whether the memory is for the new file's key or for checking an
        // existing file's password.
        return (o.encrypting ? QStringLiteral("The key for %1 needs %2 of memory")
                             : QStringLiteral("%1 needs %2 of memory to check its password"))
                   .arg(chosen, MemoryText(o.cost.memlimit))
            + QStringLiteral(", and the system can give only %1 now. Close other programs and try again.")
                  .arg(MemoryText(o.memoryRoom))
            + unchanged;
    case JobStatus::NotEnoughSpace:
        // The folder is shown in full through ShownPath and is not elided. The shortfall is needed
        // minus min(needed, free), so free space at or above the need gives 0 rather than wrapping
        // the unsigned value. For example, needed 3 GiB and free 1 GiB give "2.0 GiB more".
        return QStringLiteral("There is not enough space in %1 for %2: %3 more is needed (it may take up to %4, "
                              "and %5 is free).")
                   .arg(ShownPath(o.path), output, SpaceText(o.spaceNeeded - std::min(o.spaceNeeded, o.spaceFree)),
                        SpaceText(o.spaceNeeded), SpaceText(o.spaceFree))
            + unchanged;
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
    // These three statuses share one sentence; `reason` carries what tells them apart.
    case JobStatus::OutputInTheWay:
        return QStringLiteral("Cannot write %1: %2.").arg(path, o.reason) + unchanged;
    case JobStatus::NameTooLong:
        return QStringLiteral("Cannot write %1: %2.").arg(path, o.reason) + unchanged;
    case JobStatus::OutputClash:
        return QStringLiteral("Cannot write %1: %2.").arg(path, o.reason) + unchanged;
    case JobStatus::ChangedSinceLook:
        // There is no `unchanged` here, because the sentence itself says nothing was done.
        return QStringLiteral("%1 was left alone: %2 after Coffrix looked at it, before its job began. Nothing was "
                              "done; choose it again to work on it as it is now.")
            .arg(chosen, o.reason);
    case JobStatus::ReadFailed:
        return QStringLiteral("Could not read %1: %2.").arg(path, o.reason) + unchanged;
    case JobStatus::WriteFailed:
    // Both statuses first check `outputWritten`. Once the output exists, the message says the
    // chosen file was kept, whichever status it is. Only when nothing was written does DiskFull
    // get its own words about space.
    case JobStatus::DiskFull:
        if (o.outputWritten)
            return QStringLiteral("%1 was written, but could not be made safe on the disk: %2. %3 was kept.")
                .arg(output, o.reason, chosen);
        if (o.status == JobStatus::DiskFull)
            return QStringLiteral("Could not write %1: there is not enough space on the disk (%2).").arg(path, o.reason)
                + unchanged;
        return QStringLiteral("Could not write %1: %2.").arg(path, o.reason) + unchanged;
    case JobStatus::DeleteFailed:
        // There is no `unchanged` here: the output exists and the source is still there.
        return QStringLiteral("%1 was written, but %2 could not be deleted: %3.").arg(output, path, o.reason);
    case JobStatus::TemporaryNameLeft:
        return QStringLiteral("%1 was written, but the name it was made under, %2, could not be removed (%3): both "
                              "names are the same file, and %2 can be deleted. %4 was kept.")
            .arg(output, path, o.reason, chosen);
    case JobStatus::RemovalUnsure:
        return QStringLiteral("%1 was written and %2 was deleted, but the deletion may not be on the disk yet (%3): "
                              "after a power cut, %2 may be back beside %1.")
            .arg(output, path, o.reason);
    case JobStatus::CheckFailed:
        return QStringLiteral("The %1 copy of %2 did not read back correctly and was discarded (%3).")
                   .arg(o.encrypting ? QStringLiteral("encrypted") : QStringLiteral("restored"), chosen, o.reason)
            + unchanged;
    case JobStatus::SourceChanged:
        // `outputWritten` splits the two moments: a change found after the output was written
        // leaves both files, while a change found during the read means no output at all.
        if (o.outputWritten)
            return QStringLiteral("%1 was changed or replaced while Coffrix worked on it, so it was not deleted. "
                                  "%2 holds the version that was read.")
                .arg(chosen, output);
        return QStringLiteral("%1 changed while Coffrix was reading it, so %2 was not written. %1 was not deleted.")
            .arg(chosen, output);
    case JobStatus::Cancelled:
        // CancelledLine removes this sentence's final '.' to extend it, so it must keep ending in
        // one.
        return QStringLiteral("Cancelled: %1 was not changed.").arg(chosen);
    case JobStatus::OutOfResources:
        return QStringLiteral("Coffrix ran out of resources: %1.").arg(o.reason) + unchanged;
    case JobStatus::LooksEncrypted:
        return QStringLiteral("%1 looks encrypted already (its name ends in .vlt), so it was not encrypted "
                              "again; --force encrypts it all the same.")
            .arg(chosen);
    case JobStatus::Unreadable:
        return UnreadableWords(o, chosen)
            + QStringLiteral("; --leave-out-unreadable protects the rest and leaves them where they are.") + unchanged;
    case JobStatus::FolderNotStrong:
        return QStringLiteral("%1 is a folder, and folders are encrypted only in the strong format.").arg(chosen)
            + unchanged;
    case JobStatus::BadSeeds:
        return QStringLiteral("The job seeds cannot be sealed: %1.").arg(o.reason) + unchanged;
    case JobStatus::InternalError:
        return QStringLiteral("Coffrix ran into an internal error (%1).").arg(o.reason) + unchanged;
    }
    // Returned only for a status that none of the cases above names.
    return {};
}

namespace {

// A folder's encryption names its count of files, then what it left where
// it was: items that changed while they were read, special files, and
// folders of other file systems.
QString FolderSuccessLine(const JobOutcome& o, const QString& chosen, const QString& output)
{
    // Each optional clause below starts with "; ", and the single period is added at the end. For
    // example: "Photos is now protected as Photos.vlt (1,234 files); 2 items changed while it was
    // read and were left in Photos."
    QString line = QStringLiteral("%1 is now protected as %2 (%3)")
                       .arg(chosen, output, Counted(o.folderFiles, "file", "files"));
    // `changedEntries` is a count only, so these items are not named.
    if (o.changedEntries > 0)
        line += QStringLiteral("; %1 while it was read and %2 left in %3")
                    .arg(Counted(o.changedEntries, "item changed", "items changed"),
                         QLatin1String(o.changedEntries == 1 ? "was" : "were"), chosen);
    // Picks "was"/"stays" for a one-entry list and "were"/"stay" otherwise.
    const auto one = [](const std::vector<QByteArray>& paths) { return paths.size() == 1; };
    if (!o.skippedEntries.empty())
        line += QStringLiteral("; %1 (FIFOs, sockets, devices) %2 not encrypted and %3: %4")
                    .arg(Counted(std::ssize(o.skippedEntries), "special file", "special files"),
                         QLatin1String(one(o.skippedEntries) ? "was" : "were"),
                         QLatin1String(one(o.skippedEntries) ? "stays" : "stay"), Named(o.skippedEntries));
    // Unreadable entries go through NamedSome, which caps them at five names, while special files
    // and mount points are each listed in full through Named.
    if (!o.unreadableEntries.empty())
        line += QStringLiteral("; %1 that could not be read %2 left out and %3: %4")
                    .arg(Counted(std::ssize(o.unreadableEntries), "item", "items"),
                         QLatin1String(one(o.unreadableEntries) ? "was" : "were"),
                         QLatin1String(one(o.unreadableEntries) ? "stays" : "stay"), NamedSome(o.unreadableEntries));
    if (!o.mountPoints.empty())
        line += QStringLiteral("; %1 of another file system %2 not entered and %3: %4")
                    .arg(Counted(std::ssize(o.mountPoints), "folder", "folders"),
                         QLatin1String(one(o.mountPoints) ? "was" : "were"),
                         QLatin1String(one(o.mountPoints) ? "stays" : "stay"), Named(o.mountPoints));
    return line + QLatin1Char('.');
}

}  // namespace

QString SuccessLine(const JobOutcome& o, int nameLength)
{
    const QString chosen = Name(o.chosen, nameLength);
    const QString output = Name(o.output, nameLength);
    // The checks run in order: a folder being encrypted, a file being encrypted, then a
    // decryption. For a decryption, a `folderItems` of 0 or more marks a restored folder, and a
    // negative value marks a single file.
    if (o.encrypting && o.folder)
        return FolderSuccessLine(o, chosen, output);
    if (o.encrypting)
        return QStringLiteral("%1 is now protected as %2.").arg(chosen, output);
    if (o.folderItems >= 0) {
        // The item count uses English grouping, like Counted.
        const QString restored = QStringLiteral("%1 is restored with %2 %3")
                                     .arg(output, QLocale(QLocale::English).toString(qlonglong{o.folderItems}),
                                          o.folderItems == 1 ? QStringLiteral("item") : QStringLiteral("items"));
        return restored + (o.sourceKept ? QStringLiteral("; %1 was kept.") : QStringLiteral("; %1 was removed."))
                              .arg(chosen);
    }
    if (o.sourceKept)
        return QStringLiteral("%1 is restored; %2 was kept.").arg(output, chosen);
    return QStringLiteral("%1 is restored; %2 was removed.").arg(output, chosen);
}

QString ShortSuccessLine(const JobOutcome& o, int nameLength)
{
    // Encryption names the chosen file, while decryption names the restored output, since that is
    // the name the user will find.
    if (o.encrypting)
        return QStringLiteral("%1 is now protected.").arg(Name(o.chosen, nameLength));
    return QStringLiteral("%1 is restored.").arg(Name(o.output, nameLength));
}

QString BatchLine(bool encrypt, int done, int total)
{
    const QString what = encrypt ? QStringLiteral("now protected") : QStringLiteral("restored");
    // When every file is done, the line reads "All 3 files are now protected."; otherwise it reads
    // "2 of 3 files are restored; the others are as they were."
    if (done == total)
        return QStringLiteral("All %1 files are %2.").arg(total).arg(what);
    return QStringLiteral("%1 of %2 files are %3; the others are as they were.").arg(done).arg(total).arg(what);
}

QString CancelledLine(const JobOutcome& cancelled, int done, int total, int nameLength)
{
    const QString line = OutcomeMessage(cancelled, nameLength);
    // With nothing done before the cancel, this is just the outcome's message. Otherwise the final
    // '.' is dropped and the count appended, giving "Cancelled: a.txt was not changed; 1 of 3
    // files done."
    if (done == 0)
        return line;
    // Short enough for the main window's line once the name is cut.
    return line.chopped(1) + QStringLiteral("; %1 of %2 files done.").arg(done).arg(total);
}

QString BatchCaptionSuffix(int index, int total)
{
    // The index counts from 0 but is shown from 1, so index 1 of 5 gives " — File 2 of 5". A total
    // of 1 or less gives an empty string.
    return total > 1 ? QStringLiteral(" \u2014 File %1 of %2").arg(index + 1).arg(total) : QString();
}

QString BatchSummary(int done, int total)
{
    return QStringLiteral("%1 of %2 files done").arg(done).arg(total);
}

QString FailuresMessage(const QStringList& failures, int total)
{
    // Only exactly one failure takes the singular head. Every paragraph, the head included, is
    // separated by a blank line.
    const QString head = failures.size() == 1
        ? QStringLiteral("1 of %1 files was not done:").arg(total)
        : QStringLiteral("%1 of %2 files were not done:").arg(failures.size()).arg(total);
    return head + QStringLiteral("\n\n") + failures.join(QStringLiteral("\n\n"));
}

QString PasswordJobLine(JobMode mode, bool classic, const QString& name, int count)
{
    // A single file is named; more than one is counted instead. `classic` changes the words only
    // when encrypting.
    const QString files = count == 1 ? name : QStringLiteral("%1 files").arg(count);
    if (mode == JobMode::Decrypt)
        return QStringLiteral("Decrypting %1").arg(files);
    if (classic)
        return QStringLiteral("Encrypting %1 in the Coffrix 6 format (weaker)").arg(files);
    return QStringLiteral("Encrypting %1").arg(files);
}

QString PasswordPromptWords(JobMode mode, bool classic, const QString& name, int count)
{
    // Follows the same choices as PasswordJobLine, in the lower-case form that comes after the
    // terminal's "Password".
    const QString files = count == 1 ? name : QStringLiteral("%1 files").arg(count);
    if (mode == JobMode::Decrypt)
        return QStringLiteral("to decrypt %1").arg(files);
    if (classic)
        return QStringLiteral("to encrypt %1 in the classic format").arg(files);
    return QStringLiteral("to encrypt %1").arg(files);
}

QString InvalidPasswordMessage()
{
    return QStringLiteral("*** Invalid Password ***");
}

QString InvalidPasswordTitle()
{
    return QStringLiteral("Error");
}

QString ReplaceQuestion(const QString& name)
{
    return QStringLiteral("%1 already exists in this folder. Replace it?").arg(name);
}

QString EncryptAgainQuestion(const QString& name)
{
    return QStringLiteral("%1 ends in .vlt and looks encrypted already. Encrypt it once more?").arg(name);
}

QString UnreadableQuestion(const JobOutcome& look, int nameLength)
{
    const bool one = look.unreadableEntries.size() == 1;
    return QStringLiteral("%1. Leave %2 out and protect the rest? %3 would stay where %4, not encrypted.")
        .arg(UnreadableWords(look, Name(look.chosen, nameLength)), QLatin1String(one ? "it" : "them"),
             QLatin1String(one ? "It" : "They"), QLatin1String(one ? "it is" : "they are"));
}

QString CostRefusal(const QString& name, const StrongCost& cost, const StrongCost& allowed)
{
    // An allowance equal to kReaderMostCost is called the default. Any other allowance is called
    // what Coffrix "was allowed". Both show the allowance through CostText.
    const QString most = allowed == kReaderMostCost
        ? QStringLiteral("more than Coffrix allows by default (%1)").arg(CostText(allowed))
        : QStringLiteral("more than Coffrix was allowed (%1)").arg(CostText(allowed));
    return QStringLiteral("%1 asks for %2 to check its password, %3").arg(name, CostText(cost), most);
}

QString CostQuestion(const QString& name, const StrongCost& cost)
{
    // The refusal is always measured against the default allowance, and the question compares it
    // with the cost Coffrix uses for its own files. The refusal ends without a period, so ". "
    // opens the next sentence.
    return CostRefusal(name, cost, kReaderMostCost)
        + QStringLiteral(". Coffrix writes its own files at %1; checking this one may take minutes and much of the "
                         "memory. Allow it for this file?")
              .arg(CostText(kStrongDefaultCost));
}

QString ClassicPasswordQuestion()
{
    return QStringLiteral("Anyone who has a file in the classic format can find its password in seconds, and with "
                          "it open every other file, classic or strong, that has the same password. Use this "
                          "password for nothing else. Encrypt in the classic format with it?");
}

QString MixedFormatsQuestion(int classic, int strong)
{
    // The counts are placed as given, so one classic and two strong files read "1 in the classic
    // format and 2 in the strong one".
    return QStringLiteral("These files are to be decrypted with one password: %1 in the classic format and %2 in "
                          "the strong one. Anyone who has one of the classic files can find that password, and "
                          "with it open the strong files too; once they are restored, give the strong ones a "
                          "password of their own. Decrypt them all with one password?")
        .arg(classic)
        .arg(strong);
}

QString ClassicPasswordWarning()
{
    return QStringLiteral("warning: anyone who has a file in the classic format can find its password in seconds, "
                          "and with it open every other file that has the same password; use it for nothing else");
}

QString SharedPasswordWarning()
{
    return QStringLiteral("warning: one password opened both classic and strong files; anyone who has one of the "
                          "classic files can find it and open the strong ones with it: give them a password of "
                          "their own");
}

QString PasswordsDifferMessage()
{
    return QStringLiteral("The two passwords differ. Please type the password again.");
}

QString NameNotTextMessage(const QString& name)
{
    return QStringLiteral("The name of %1 is not valid text, so Coffrix cannot be sure which file it is. Rename it "
                          "and try again; nothing was changed.")
        .arg(name);
}

QString OneLocalFileMessage()
{
    return QStringLiteral("Coffrix can only open files on this computer.");
}

}  // namespace coffrix
