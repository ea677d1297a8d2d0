// The words for what the jobs report: stage captions and one or two
// sentences for an outcome -- what happened, and what is safe. Shared by
// the windows and the command line.
#pragma once

#include "jobs/FileJobs.h"
#include "jobs/JobOutcome.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace coffrix {

// A key's cost in words: "16 passes over 4 GiB"; an amount of memory:
// "256 MiB", "1.5 GiB"; and the cost as --max-cost takes it: "16:4096".
QString CostText(const StrongCost& cost);
QString MemoryText(std::uint64_t bytes);
QString MaxCostValue(const StrongCost& cost);
// An amount of disk space, rounded up: "700 KiB", "12 MiB", "1.3 GiB".
QString SpaceText(std::uint64_t bytes);

// The caption the progress window shows for a stage.
QString StageCaption(JobStage stage);
// The stage as the progress window's line begins: "Compressing"; a key's
// stages with the seconds it is expected to take: "Preparing key (about 1 s)".
QString StageWords(JobStage stage, int keySeconds);
// A file's place in a run on that line: "file 2 of 3" for the `index`-th
// (from 0) of `total`; nothing for a single file.
QString RunPlace(int index, int total);
// What remains of a run: "about 40 s left", "about 3 min left".
QString TimeLeftText(qint64 seconds);
// A folder being encrypted, as that line tells it: the files read so far of
// all it holds, grouped as the user's locale groups numbers: "Encrypting
// Photos — 1,234 of 5,678 files"; once its .vlt is in place, the entries
// its removal has been through: "Removing Photos — 1,234 of 5,678 items".
QString FolderCountWords(JobStage stage, const QString& name, std::int64_t done, std::int64_t total);
// The count alone, as the command line adds it to its percentage: "1,234
// of 5,678 files" ("items" while a tree is removed).
QString FileCountText(JobStage stage, std::int64_t done, std::int64_t total);

// A path's bytes as text to show; bytes that are not UTF-8 show as U+FFFD.
QString ShownPath(const QByteArray& path);

// The sentences for an outcome. Files are named by their names alone,
// each cut in the middle to at most `nameLength` characters (0: whole).
QString OutcomeMessage(const JobOutcome& outcome, int nameLength = 0);

// The one line that tells that a job succeeded: "report.doc is now
// protected as report.doc.vlt."
QString SuccessLine(const JobOutcome& outcome, int nameLength = 0);
// The same, shorter, for a line that tells of more than one run:
// "report.doc is now protected.", "report.doc is restored."
QString ShortSuccessLine(const JobOutcome& outcome, int nameLength = 0);
// The same for several files, `done` of `total`.
QString BatchLine(bool encrypt, int done, int total);
// The line that tells that `cancelled` was cancelled: "Cancelled:
// report.txt was not changed."; in a run of `total` files of which `done`
// were done before, it adds them: "...; 1 of 3 files done."
QString CancelledLine(const JobOutcome& cancelled, int done, int total, int nameLength = 0);
// What the progress window's caption adds for the `index`-th (from 0) of
// `total` files: " — File 2 of 5"; nothing for a single file.
QString BatchCaptionSuffix(int index, int total);
// The command line's last line for several files: "4 of 5 files done".
QString BatchSummary(int done, int total);
// Failures of several files, one paragraph each, for one message box.
QString FailuresMessage(const QStringList& failures, int total);

// What a password is asked for: the job, the file (`name`, already as it
// is to be shown) or how many files, and for a classic file to be
// written its format. The password dialog's line: "Encrypting report.txt",
// "Decrypting 3 files", "Encrypting report.txt in the Coffrix 6 format
// (weaker)"; and the words the terminal's prompt puts after "Password":
// "to encrypt report.txt", "to decrypt 3 files", "to encrypt report.txt in
// the classic format".
QString PasswordJobLine(JobMode mode, bool classic, const QString& name, int count);
QString PasswordPromptWords(JobMode mode, bool classic, const QString& name, int count);

// A wrong password's message, and its box's title.
QString InvalidPasswordMessage();
QString InvalidPasswordTitle();
// The questions and refusals the windows put before a job.
QString ReplaceQuestion(const QString& name);
QString EncryptAgainQuestion(const QString& name);
// A folder that holds what may not be read (outcome.unreadableEntries):
// "2 items in Photos cannot be read: a.jpg, b.jpg. Leave them out and
// protect the rest? ..."
QString UnreadableQuestion(const JobOutcome& look, int nameLength = 0);
// What a file that asks too much for its key asks, beyond `allowed`:
// "f.vlt asks for 16 passes over 4 GiB to check its password, more than
// Coffrix allows by default (4 passes over 1 GiB)"; and the question the
// windows put before they spend it.
QString CostRefusal(const QString& name, const StrongCost& cost, const StrongCost& allowed);
QString CostQuestion(const QString& name, const StrongCost& cost);
// The classic format gives its password away, and with it every file
// that shares it: the question before a classic file's password is
// confirmed, the one before a batch that decrypts both formats with one
// password (`classic` and `strong` files of each), and the command line's
// warnings for the same two cases.
QString ClassicPasswordQuestion();
QString MixedFormatsQuestion(int classic, int strong);
QString ClassicPasswordWarning();
QString SharedPasswordWarning();
QString PasswordsDifferMessage();
QString NameNotTextMessage(const QString& name);
QString OneLocalFileMessage();

// A name cut in the middle to at most `length` characters, with "…" where
// the cut is.
QString ElideMiddle(const QString& name, int length);

}  // namespace coffrix
