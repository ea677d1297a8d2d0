// Nothing lost while something else touches the folder: what holds the
// output's name, a source renamed, appended to or linked during a job,
// names that are not text, locks, permissions, failing flushes, threads
// that fail, and Cancel.
#include "jobs/FileJobs.h"
#include "tests/JobTestSupport.h"

#include <QFileInfo>

#include <acl/libacl.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <stop_token>
#include <string>

using namespace coffrix;
using namespace coffrix::test;

namespace {

// Everything a folder holds, links as their targets: two snapshots are
// equal only if nothing was created, removed, replaced or written.
std::map<std::string, std::string> Snapshot(const QString& folder)
{
    // Entries are keyed by name in a sorted map, so two snapshots compare equal whatever order
    // readdir returned the names in.
    std::map<std::string, std::string> entries;
    const QByteArray path = Native(folder);
    // The directory handle is owned with closedir as its deleter, so it is closed on every way out
    // of the function.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.constData()), ::closedir);
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        // The two dot entries name the folder itself and its parent, not anything it holds.
        if (name == "." || name == "..")
            continue;
        const std::string full = path.toStdString() + "/" + name;
        // lstat, not stat, so a link is recorded as a link and not as its target; a link planted
        // in place of a file with the same contents would otherwise compare equal.
        struct stat st {};
        ::lstat(full.c_str(), &st);
        std::string what;
        if (S_ISLNK(st.st_mode)) {
            char target[4096] = {};
            // readlink writes no terminating zero, so the target is taken by the length it
            // returns; reading at most 4095 bytes keeps the buffer's last byte zero.
            what = "link to " + std::string(target, static_cast<std::size_t>(::readlink(full.c_str(), target, 4095)));
        } else if (S_ISREG(st.st_mode)) {
            QFile file(QFile::decodeName(QByteArray::fromStdString(full)));
            // The whole contents are kept, so one changed byte anywhere shows as a difference; a
            // file that cannot be opened is recorded as "<unreadable>" rather than ending the
            // test.
            what = file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : "<unreadable>";
        } else {
            // Folders and other kinds such as pipes are recorded by kind only and are not entered,
            // so a snapshot covers one level of the folder.
            what = S_ISDIR(st.st_mode) ? "<folder>" : "<other>";
        }
        entries[name] = what;
    }
    return entries;
}

// Permission bits with the set-id and sticky bits, file type masked off, taken by lstat so a link
// reports its own mode. For example a regular file whose st_mode is 0100644 gives 0644, comparable
// with the octal literals in the tests.
mode_t ModeOf(const QString& path)
{
    struct stat st {};
    ::lstat(Native(path).constData(), &st);
    return st.st_mode & 07777;
}

// A .vlt of `text` beside nothing else, for decryption cases.
void MakeEncrypted(Folder& folder, const QString& name, const QByteArray& text)
{
    // The plain file is written first and then encrypted in place; the tests below show a
    // successful encryption leaves only the .vlt under the folder. An ASSERT here returns only
    // from this helper, and the calling test goes on.
    folder.Write(name, text);
    ASSERT_TRUE(Encrypt(folder.Path(name)).Succeeded());
}

// The file a job is chosen for, made from `text` under `plain`'s name: the
// file itself to encrypt, or its .vlt to decrypt.
struct Chosen {
    // The chosen name and the output name come from the direction. Encrypting "report.doc" chooses
    // "report.doc" and expects "report.doc.vlt"; decrypting it chooses "report.doc.vlt" and
    // expects "report.doc", after the plain file has been written and encrypted away.
    Chosen(Folder& in, bool encrypting, const QString& plain, const QByteArray& text)
        : folder(in), encrypt(encrypting), name(encrypting ? plain : plain + ".vlt"),
          output(encrypting ? plain + ".vlt" : plain)
    {
        if (encrypt)
            folder.Write(plain, text);
        else
            MakeEncrypted(folder, plain, text);
    }

    // The job on the chosen file, with the test password.
    JobOutcome Run(const JobOptions& options = TwoThreads(), const ProgressFn& progress = {}) const
    {
        // Decryption is given kPassword explicitly; encryption relies on the test support's
        // Encrypt overload for its password.
        return encrypt ? Encrypt(folder.Path(name), options, progress)
                       : Decrypt(folder.Path(name), kPassword, options, progress);
    }

    // Held by reference, so a Chosen must not outlive the Folder it was built in.
    Folder& folder;
    const bool encrypt;
    const QString name;    // the chosen file
    const QString output;  // what the job makes of it
};

// Builds a progress callback that runs `act` once, at the first report of `stage` at or above
// `atPercent`, and ignores every later report. The flag lives behind a shared pointer because the
// lambda is not mutable and its by-value captures cannot change, and because copies of the
// ProgressFn then share one flag, so `act` still runs only once.
ProgressFn AtStage(JobStage stage, std::function<void()> act, int atPercent = 0)
{
    auto done = std::make_shared<bool>(false);
    return [=](JobStage now, int percent) {
        // For example AtStage(Decompressing, act, 100) passes over Decompressing reports at 40%
        // and fires at the first one that reaches 100%.
        if (now == stage && percent >= atPercent && !*done) {
            *done = true;
            act();
        }
    };
}

// Tests that need privileges an ordinary user lacks, such as reading a file of mode 0000 or giving
// a file to another owner, check this and skip otherwise.
bool Root()
{
    return ::geteuid() == 0;
}

}  // namespace

// Whatever already holds the output's name must be left exactly as it was, in both directions. An
// ordinary file is refused as OutputExists when replacing is not allowed, while links, folders and
// pipes are refused as OutputInTheWay even when replacing is allowed.
TEST(FileSafety, WhatHoldsTheOutputNameIsNeverWrittenThroughOrReplacedUnasked)
{
    struct Case {
        const char* why;
        // Gets the folder, the output's name and the chosen file's name, and puts the obstacle
        // under the output's name.
        std::function<void(Folder&, const QString& output, const QString& source)> plant;
        bool replace;
        JobStatus status;
    };
    const Case cases[] = {
        {"an older file", [](Folder& f, const QString& out, const QString&) { f.Write(out, "older"); }, false,
         JobStatus::OutputExists},
        {"a link back to the chosen file",
         [](Folder& f, const QString& out, const QString& src) { QFile::link(f.Path(src), f.Path(out)); }, true,
         JobStatus::OutputInTheWay},
        {"a link to a file elsewhere",
         [](Folder& f, const QString& out, const QString&) {
             f.Write("elsewhere", "not to be overwritten");
             QFile::link(f.Path("elsewhere"), f.Path(out));
         },
         true, JobStatus::OutputInTheWay},
        {"a dangling link",
         [](Folder& f, const QString& out, const QString&) { QFile::link(f.Path("nowhere"), f.Path(out)); }, false,
         JobStatus::OutputInTheWay},
        {"a folder", [](Folder& f, const QString& out, const QString&) { QDir(f.Path("")).mkdir(out); }, true,
         JobStatus::OutputInTheWay},
        {"a pipe",
         [](Folder& f, const QString& out, const QString&) { ::mkfifo(Native(f.Path(out)).constData(), 0600); },
         true, JobStatus::OutputInTheWay},
    };
    // Each case runs in a fresh folder for both directions, so no case sees what an earlier one
    // left behind.
    for (const bool encrypt : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(encrypt ? "encrypt, " : "decrypt, ") + c.why);
            Folder folder;
            const Chosen chosen(folder, encrypt, "report.doc", PseudoText(40'000, 1));
            // When decrypting, the "link back to the chosen file" points at report.doc.vlt, the
            // file the job reads.
            c.plant(folder, chosen.output, chosen.name);
            // The snapshot is taken after the obstacle is planted, so the obstacle, and a link's
            // target such as "elsewhere", are part of what must stay unchanged.
            const auto before = Snapshot(folder.Path(""));
            JobOptions options = TwoThreads();
            options.replace = c.replace;
            const JobOutcome outcome = chosen.Run(options);
            EXPECT_EQ(outcome.status, c.status) << Said(outcome);
            // Equal snapshots mean the chosen file and the obstacle are untouched and no temporary
            // file was left behind.
            EXPECT_EQ(Snapshot(folder.Path("")), before) << "nothing changes";
        }
    }
}

// With replace set, an ordinary file under the output's name gives way; the folder then holds only
// the output, and the output carries the new content rather than the older one.
TEST(FileSafety, AnExistingFileIsReplacedOnlyWhenAllowed)
{
    for (const bool encrypt : {true, false}) {
        SCOPED_TRACE(encrypt ? "encrypt" : "decrypt");
        Folder folder;
        const QByteArray text = PseudoText(200'000, 11);
        const Chosen chosen(folder, encrypt, "plan.txt", text);
        folder.Write(chosen.output, "an older file of the output's name");
        JobOptions options = TwoThreads();
        options.replace = true;
        const JobOutcome outcome = chosen.Run(options);
        ASSERT_TRUE(outcome.Succeeded()) << Said(outcome);
        // Exactly one entry: the chosen file was deleted after success, the older file was
        // replaced, and no temporaries remain.
        EXPECT_EQ(folder.Entries(), QStringList{chosen.output});
        if (encrypt) {
            // In the encrypt case the .vlt is opened again to reach plan.txt; in the decrypt case
            // plan.txt is already the output. Either way plan.txt must now hold the chosen text
            // and not the older file's.
            ASSERT_TRUE(Decrypt(folder.Path("plan.txt.vlt")).Succeeded());
        }
        EXPECT_TRUE(folder.Read("plan.txt") == text);
    }
}

TEST(FileSafety, AFileThatAppearsUnderTheOutputNameDuringTheJobIsKept)
{
    // Both ways the job can keep its temporaries are tried: unnamed files, and named ones when the
    // noUnnamedFiles fault forbids unnamed ones.
    for (const bool unnamed : {true, false}) {
        for (const bool encrypt : {true, false}) {
            SCOPED_TRACE(std::string(encrypt ? "encrypt" : "decrypt") + (unnamed ? "" : ", named temporaries"));
            Folder folder;
            const Chosen chosen(folder, encrypt, "f.txt", PseudoText(300'000, 2));
            const QByteArray sourceBytes = folder.Read(chosen.name);
            JobOptions options = TwoThreads();
            options.faults.noUnnamedFiles = !unnamed;
            // The file is planted at the first report of the given stage, so it appears while the
            // job is under way, after it has looked at the output's name.
            const ProgressFn appear = AtStage(encrypt ? JobStage::Checking : JobStage::Decompressing,
                                              [&] { folder.Write(chosen.output, "appeared meanwhile"); });
            const JobOutcome outcome = chosen.Run(options, appear);
            EXPECT_EQ(outcome.status, JobStatus::OutputExists) << Said(outcome);
            // Two entries, the chosen file and the planted one; in either direction one of them is
            // the source and the other stands under the output's name, and nothing else remains.
            EXPECT_EQ(folder.Entries(), (QStringList{"f.txt", "f.txt.vlt"})) << "no temporaries left";
            EXPECT_EQ(folder.Read(chosen.output), QByteArray("appeared meanwhile"));
            EXPECT_TRUE(folder.Read(chosen.name) == sourceBytes);
        }
    }
}

TEST(FileSafety, OnlyTheVeryFileThatWasReadIsDeleted)
{
    const QByteArray oldText = PseudoText(300'000, 3);
    // Same size and modification time, as cp -p and mv leave them.
    const auto replaceKeepingStamp = [](Folder& folder, const QString& name, const QByteArray& bytes) {
        folder.Write(name + ".new", bytes);
        struct stat st {};
        ::stat(Native(folder.Path(name)).constData(), &st);
        // utimensat takes the access time first and the modification time second.
        const timespec times[2] = {st.st_atim, st.st_mtim};
        ::utimensat(AT_FDCWD, Native(folder.Path(name + ".new")).constData(), times, 0);
        // rename replaces the name in one step, so the path is never missing while the job runs.
        ASSERT_EQ(::rename(Native(folder.Path(name + ".new")).constData(), Native(folder.Path(name)).constData()),
                  0);
    };

    {
        SCOPED_TRACE("encrypt: a new version renamed over the source");
        Folder folder;
        folder.Write("r.doc", oldText);
        QByteArray newText = oldText;
        // One byte changed keeps the size equal to the old text's.
        newText[100] = 'X';
        const JobOutcome outcome =
            Encrypt(folder.Path("r.doc"), TwoThreads(),
                    AtStage(JobStage::Checking, [&] { replaceKeepingStamp(folder, "r.doc", newText); }));
        EXPECT_EQ(outcome.status, JobStatus::SourceChanged) << Said(outcome);
        // The .vlt was written from what was read, yet the source is not deleted, because it is no
        // longer the file that was read.
        EXPECT_TRUE(outcome.outputWritten);
        EXPECT_EQ(folder.Entries(), (QStringList{"r.doc", "r.doc.vlt"}));
        EXPECT_TRUE(folder.Read("r.doc") == newText) << "the new version is kept";
        // The newer version is moved aside so that decrypting can write r.doc; an existing file
        // under that name would otherwise be refused as OutputExists.
        ASSERT_TRUE(QFile::rename(folder.Path("r.doc"), folder.Path("r.doc.newer")));
        ASSERT_TRUE(Decrypt(folder.Path("r.doc.vlt")).Succeeded());
        EXPECT_TRUE(folder.Read("r.doc") == oldText) << "the .vlt holds the version that was read";
    }
    {
        SCOPED_TRACE("encrypt: a line appended after opening, before the first byte was read");
        Folder folder;
        folder.Write("log.txt", oldText);
        const JobOutcome outcome =
            Encrypt(folder.Path("log.txt"), TwoThreads(), AtStage(JobStage::Compressing, [&] {
                        QFile file(folder.Path("log.txt"));
                        // An ASSERT in this lambda returns only from the lambda, not from the
                        // test.
                        ASSERT_TRUE(file.open(QIODevice::Append));
                        file.write("appended early\n");
                    }));
        EXPECT_EQ(outcome.status, JobStatus::SourceChanged) << Said(outcome);
        // Only log.txt remains: the .vlt made from the file as it was opened is removed.
        EXPECT_EQ(folder.Entries(), QStringList{"log.txt"}) << "a torn copy is not kept";
        EXPECT_TRUE(folder.Read("log.txt").endsWith("appended early\n"));
    }
    {
        SCOPED_TRACE("decrypt: a newer .vlt renamed into place");
        Folder folder;
        MakeEncrypted(folder, "f", oldText);
        Folder other;
        // A complete .vlt of other text, made under the same name in a separate folder, so the
        // replacement is a valid .vlt and not garbage.
        MakeEncrypted(other, "f", PseudoText(1000, 4));
        const QByteArray newer = other.Read("f.vlt");
        const JobOutcome outcome = Decrypt(folder.Path("f.vlt"), kPassword, TwoThreads(),
                                           AtStage(JobStage::Decompressing, [&] {
                                               folder.Write("f.vlt.new", newer);
                                               // Remove then rename: the name f.vlt now refers to a
                                               // different file.
                                               QFile::remove(folder.Path("f.vlt"));
                                               QFile::rename(folder.Path("f.vlt.new"), folder.Path("f.vlt"));
                                           }));
        EXPECT_EQ(outcome.status, JobStatus::SourceChanged) << Said(outcome);
        EXPECT_EQ(folder.Entries(), (QStringList{"f", "f.vlt"}));
        EXPECT_TRUE(folder.Read("f.vlt") == newer) << "the newer .vlt is kept";
        // The restored file is kept because it came from the .vlt that was actually read, while
        // the newer .vlt is left in place.
        EXPECT_TRUE(folder.Read("f") == oldText);
    }
}

// What the look saw before the password was asked for is what the job
// works on: a file changed or replaced meanwhile, or its folder moved, ends
// the job at once with nothing done -- whether the plan kept its
// descriptors or let them go until its turn, as a batch's plans do.
TEST(FileSafety, TheJobWorksOnWhatTheLookSawOrDoesNothing)
{
    // The text is used both for the chosen file and for the copy moveFolder puts in the new
    // folder, so that copy's bytes match what the look saw.
    const QByteArray text = PseudoText(200'000, 5);
    Folder other;
    MakeEncrypted(other, "o", PseudoText(150'000, 6));
    // A complete .vlt of other text, used as the changed content so that the change is valid data
    // the job could otherwise read.
    const QByteArray anotherVlt = other.Read("o.vlt");
    struct Case {
        const char* what;
        bool encrypt;
        bool released;
        std::function<void(Folder&, const QString& chosen)> change;
        JobStatus status;
    };
    // Puts other bytes under the chosen name.
    const auto overwrite = [&](Folder& f, const QString& chosen) { f.Write(chosen, anotherVlt); };
    // A new file renamed over the chosen name, so the path now refers to a different file.
    const auto renameOver = [&](Folder& f, const QString& chosen) {
        f.Write("new", anotherVlt);
        ASSERT_TRUE(::rename(Native(f.Path("new")).constData(), Native(f.Path(chosen)).constData()) == 0);
    };
    // Grows the same file, so the file is the one the look saw but its size differs.
    const auto append = [](Folder& f, const QString& chosen) {
        QFile file(f.Path(chosen));
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("more\n");
    };
    // The folder is renamed to "moved" and a new "sub" is made holding a file of the same name and
    // text, so the path resolves to identical bytes in a different folder and file.
    const auto moveFolder = [&](Folder& f, const QString& chosen) {
        ASSERT_TRUE(QDir(f.Path("")).rename("sub", "moved"));
        ASSERT_TRUE(QDir(f.Path("")).mkdir("sub"));
        // fileName() drops the "sub/" prefix; with "sub/f.txt" this writes "sub/f.txt" again.
        f.Write("sub/" + QFileInfo(chosen).fileName(), text);
    };
    // The cases that change nothing show that releasing descriptors and taking them back does not
    // itself make the job refuse.
    const auto nothing = [](Folder&, const QString&) {};
    const Case cases[] = {
        {"the .vlt overwritten in place by another", false, false, overwrite, JobStatus::ChangedSinceLook},
        {"the same while the plan waits without descriptors", false, true, overwrite, JobStatus::ChangedSinceLook},
        {"another .vlt renamed over it while the plan waits", false, true, renameOver, JobStatus::ChangedSinceLook},
        {"the file appended to while the plan waits", true, true, append, JobStatus::ChangedSinceLook},
        {"its folder moved, another in its place, while the plan waits", true, true, moveFolder,
         JobStatus::ChangedSinceLook},
        {"nothing changed while the plan waits: encrypt", true, true, nothing, JobStatus::Success},
        {"nothing changed while the plan waits: decrypt", false, true, nothing, JobStatus::Success},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder folder;
        // The chosen file lives in "sub" so that moveFolder has a folder to move away from under
        // it.
        ASSERT_TRUE(QDir(folder.Path("")).mkdir("sub"));
        const QString chosen = c.encrypt ? "sub/f.txt" : "sub/f.txt.vlt";
        folder.Write("sub/f.txt", text);
        // For decryption the plain file is encrypted first, leaving sub/f.txt.vlt as the chosen
        // file.
        if (!c.encrypt) {
            ASSERT_TRUE(Encrypt(folder.Path("sub/f.txt")).Succeeded());
        }
        // The plan is built from the path's native bytes, and Refused is read right after, so the
        // look is done by the time the constructor returns.
        JobPlan plan(c.encrypt ? JobMode::Encrypt : JobMode::Decrypt, Native(folder.Path(chosen)));
        ASSERT_FALSE(plan.Refused()) << Said(plan.Look());
        // Released plans let their descriptors go before the change, so the job must find the file
        // again by its path.
        if (c.released)
            plan.Release();
        // The change comes after the look and before the job, which is the window this test
        // checks.
        c.change(folder, chosen);
        // Taken after the change, so "nothing done" compares with the folder as the job found it.
        const auto before = Snapshot(folder.Path("sub"));
        JobPassword password = PasswordFor(FileFormat::Strong, kPassword);
        Random random;
        const JobOutcome outcome = c.encrypt
            ? EncryptFile(plan, password, JobSeeds{kSeed1, kSeed2}, random, {}, TwoThreads())
            : DecryptFile(plan, password, random, {}, TwoThreads());
        EXPECT_EQ(outcome.status, c.status) << Said(outcome);
        // A refused job must leave "sub" as the change left it; the "moved" folder lies outside
        // it. A successful job leaves only its output among the files there.
        if (c.status != JobStatus::Success) {
            EXPECT_EQ(Snapshot(folder.Path("sub")), before) << "nothing done";
        } else {
            EXPECT_EQ(QDir(folder.Path("sub")).entryList(QDir::Files),
                      QStringList{c.encrypt ? "f.txt.vlt" : "f.txt"});
            if (!c.encrypt) {
                EXPECT_TRUE(folder.Read("sub/f.txt") == text);
            }
        }
    }
}

// Two files of one run never come to one output. The look refuses both of
// a pair that would (whatever path names their folder), and a file whose
// output would be another file of the run; and a job never replaces what an
// earlier job of its run wrote, even where the look could not tell (on a
// file system that folds case, say).
TEST(FileSafety, NoTwoFilesOfARunShareAnOutput)
{
    // "l" is a link to "d", so one folder can be named by two paths.
    Folder folder;
    ASSERT_TRUE(QDir(folder.Path("")).mkdir("d"));
    ASSERT_TRUE(QFile::link(folder.Path("d"), folder.Path("l")));
    const QByteArray aText = PseudoText(50'000, 7), otherText = PseudoText(60'000, 8);
    folder.Write("d/a", aText);
    ASSERT_TRUE(Encrypt(folder.Path("d/a")).Succeeded());
    folder.Write("d/A", otherText);
    ASSERT_TRUE(Encrypt(folder.Path("d/A")).Succeeded());
    // d/A is encrypted and its .vlt renamed to a.VLT, so d/a.vlt and d/a.VLT are two files of
    // different contents that the first case expects to be restored to one name.
    ASSERT_TRUE(QFile::rename(folder.Path("d/A.vlt"), folder.Path("d/a.VLT")));
    folder.Write("d/c", otherText);
    ASSERT_TRUE(Encrypt(folder.Path("d/c")).Succeeded());
    // Decrypting c.vlt.vlt would write d/c.vlt, which is itself a file of the run.
    ASSERT_TRUE(QFile::copy(folder.Path("d/c.vlt"), folder.Path("d/c.vlt.vlt")));

    struct Case {
        const char* what;
        JobMode mode;
        std::vector<QString> files;
        // One entry per file, in the same order as files.
        std::vector<bool> refused;
    };
    // Order decides which of a pair is refused: with c.vlt.vlt first, its output d/c.vlt is a
    // later file of the run and it is refused; with c.vlt first, c.vlt.vlt is the one refused.
    const Case cases[] = {
        {"two .vlt restored to one name", JobMode::Decrypt, {"d/a.vlt", "d/a.VLT"}, {true, true}},
        {"the same, their folder named two ways", JobMode::Decrypt, {"d/a.vlt", "l/a.VLT"}, {true, true}},
        {"an output that is a later file of the run", JobMode::Decrypt, {"d/c.vlt.vlt", "d/c.vlt"}, {true, false}},
        {"an output that is an earlier file of the run", JobMode::Decrypt, {"d/c.vlt", "d/c.vlt.vlt"}, {false, true}},
        {"outputs of their own", JobMode::Decrypt, {"d/a.vlt", "d/c.vlt"}, {false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The pointers are taken only after every plan has been emplaced, because emplace_back can
        // move the plans and leave earlier pointers dangling.
        std::vector<JobPlan> plans;
        std::vector<JobPlan*> run;
        for (const QString& file : c.files)
            plans.emplace_back(c.mode, Native(folder.Path(file)));
        for (JobPlan& plan : plans)
            run.push_back(&plan);
        // The run is looked at as a whole; a refusal is expected to carry OutputClash.
        LookAtRun(run);
        for (std::size_t i = 0; i < plans.size(); ++i) {
            EXPECT_EQ(plans[i].Refused(), c.refused[i]) << c.files[i].toStdString() << ": " << Said(plans[i].Look());
            if (c.refused[i]) {
                EXPECT_EQ(plans[i].Look().status, JobStatus::OutputClash);
            }
        }
    }

    // A job of a run that the look let through, told to replace: what an
    // earlier job of the same run wrote stays.
    const auto decrypt = [&](const QString& vlt, RunOutputs& made, const QByteArray& output) {
        // The output is given in the plan's options; an empty output leaves the job to work it out
        // from the .vlt's name.
        JobPlan plan(JobMode::Decrypt, Native(folder.Path(vlt)), {.output = output});
        JobPassword password = PasswordFor(FileFormat::Strong, kPassword);
        Random random;
        JobOptions options = TwoThreads();
        options.replace = true;
        // The same RunOutputs is passed to every job of one run and records what each has written,
        // so later jobs can tell.
        options.run = &made;
        return DecryptFile(plan, password, random, {}, options);
    };
    RunOutputs made;
    ASSERT_TRUE(decrypt("d/a.vlt", made, {}).Succeeded());
    // Told to write d/a with replace set, the second job is refused because the first job of this
    // run wrote d/a.
    const JobOutcome second = decrypt("d/c.vlt", made, Native(folder.Path("d/a")));
    EXPECT_EQ(second.status, JobStatus::OutputClash) << Said(second);
    EXPECT_TRUE(folder.Read("d/a") == aText) << "the first file's content is kept";
    EXPECT_TRUE(QFile::exists(folder.Path("d/c.vlt"))) << "and the second .vlt";
    RunOutputs another;
    // A fresh RunOutputs is a new run, so replace is honoured and d/a takes c's text.
    EXPECT_TRUE(decrypt("d/c.vlt", another, Native(folder.Path("d/a"))).Succeeded()) << "another run may replace it";
    EXPECT_TRUE(folder.Read("d/a") == otherText);
}

TEST(FileSafety, AFileWithOtherNamesIsNotEncrypted)
{
    Folder folder;
    folder.Write("secret", "readable under its other name");
    // A hard link, not a symbolic one: "alias" is a second name of the same file, so its contents
    // would stay readable after "secret" was encrypted.
    ASSERT_EQ(::link(Native(folder.Path("secret")).constData(), Native(folder.Path("alias")).constData()), 0);
    const auto before = Snapshot(folder.Path(""));
    const JobOutcome outcome = Encrypt(folder.Path("secret"));
    EXPECT_EQ(outcome.status, JobStatus::HasOtherNames) << Said(outcome);
    EXPECT_TRUE(OutcomeMessage(outcome).contains("other names"));
    // The snapshot includes "alias", so neither name may lose or change its file.
    EXPECT_EQ(Snapshot(folder.Path("")), before);
}

TEST(FileSafety, AFileAnotherJobHoldsIsLeftAlone)
{
    Folder folder;
    const QByteArray text = PseudoText(500'000, 5);
    folder.Write("shared.txt", text);
    MakeEncrypted(folder, "other.txt", text);
    {
        // Another program's job holds both files.
        const int a = ::open(Native(folder.Path("shared.txt")).constData(), O_RDONLY);
        // The locks are taken on descriptors opened here, standing for another program; each job
        // is then expected to report Busy and change nothing.
        const int b = ::open(Native(folder.Path("other.txt.vlt")).constData(), O_RDONLY);
        ASSERT_EQ(::flock(a, LOCK_EX), 0);
        ASSERT_EQ(::flock(b, LOCK_EX), 0);
        const auto before = Snapshot(folder.Path(""));
        EXPECT_EQ(Encrypt(folder.Path("shared.txt")).status, JobStatus::Busy);
        EXPECT_EQ(Decrypt(folder.Path("other.txt.vlt")).status, JobStatus::Busy);
        EXPECT_EQ(Snapshot(folder.Path("")), before);
        ::close(a);
        ::close(b);
    }
    // Two jobs of this program on one file, with different passwords: the
    // second is told at once and changes nothing.
    JobOutcome second;
    // The second job starts from inside the first job's progress report at Compressing, so it runs
    // while the first is still working on the same file.
    const JobOutcome first = Encrypt(folder.Path("shared.txt"), TwoThreads(), AtStage(JobStage::Compressing, [&] {
        JobPassword other = PasswordFor(FileFormat::Strong, "another password");
        Random random;
        // A different password, so a .vlt that opens with kPassword afterwards can only be the
        // first job's.
        second = EncryptFile(Native(folder.Path("shared.txt")), other, JobSeeds{}, random, {}, TwoThreads());
    }));
    EXPECT_TRUE(first.Succeeded()) << Said(first);
    EXPECT_EQ(second.status, JobStatus::Busy) << Said(second);
    // Opening with the test password shows the .vlt is the first job's work and not the second's.
    ASSERT_TRUE(Decrypt(folder.Path("shared.txt.vlt")).Succeeded()) << "the first job's password opens it";
    EXPECT_TRUE(folder.Read("shared.txt") == text);
}

TEST(FileSafety, NamesThatAreNotTextAreWorkedOnAsBytes)
{
    Folder folder;
    // The name ends in a byte that is not valid as UTF-8, so it can be handled only as bytes; the
    // next name is what it turns into when read as text.
    const QByteArray latin1 = Native(folder.Path("")) + "/caf\xe9";
    const QByteArray lookalike = Native(folder.Path("")) + "/caf\xef\xbf\xbd";  // how the first reads as text
    // Files are made with raw open so their names reach the system exactly as given.
    const auto write = [](const QByteArray& path, const QByteArray& bytes) {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.constData(), static_cast<std::size_t>(bytes.size())), bytes.size());
        ::close(fd);
    };
    const QByteArray text = PseudoText(20'000, 6);
    write(latin1, text);
    write(lookalike, "the other file");

    JobPassword password = PasswordFor(FileFormat::Strong, kPassword);
    Random random;
    // The job is given the byte path itself, with no text conversion in between.
    const JobOutcome encrypted = EncryptFile(latin1, password, JobSeeds{}, random, {}, TwoThreads());
    ASSERT_TRUE(encrypted.Succeeded()) << Said(encrypted);
    // The output's name is the chosen name's bytes with .vlt added.
    EXPECT_EQ(encrypted.output, latin1 + ".vlt");
    struct stat st {};
    // stat failing means the chosen file is gone, removed after a successful encryption.
    EXPECT_NE(::stat(latin1.constData(), &st), 0) << "the chosen file is encrypted";
    EXPECT_EQ(::stat((latin1 + ".vlt").constData(), &st), 0);
    // The lookalike can be reached through Folder by its text name; mid() strips the folder's path
    // and the slash after it.
    EXPECT_EQ(folder.Read(QFile::decodeName(lookalike).mid(folder.Path("").size() + 1)),
              QByteArray("the other file"))
        << "the other file is untouched";

    JobPassword again = PasswordFor(FileFormat::Strong, kPassword);
    const JobOutcome decrypted = DecryptFile(latin1 + ".vlt", again, random, {}, TwoThreads());
    ASSERT_TRUE(decrypted.Succeeded()) << Said(decrypted);
    EXPECT_EQ(::stat(latin1.constData(), &st), 0) << "restored under its own bytes";
    // The restored file has the size of the text that was written.
    EXPECT_EQ(st.st_size, text.size());
    // The folder's own clean-up reads names as text and would miss these.
    ::unlink(latin1.constData());
    ::unlink(lookalike.constData());
}

TEST(FileSafety, EveryFileAJobCreatesIsPrivateUntilItIsNamed)
{
    // A zero umask means 0600 on a temporary comes from the job, and the final 0644 is not reduced
    // by the process's umask; the old value is restored after the loop.
    const mode_t saved = ::umask(0);
    for (const bool encrypt : {true, false}) {
        SCOPED_TRACE(encrypt ? "encrypt" : "decrypt");
        Folder folder;
        const Chosen chosen(folder, encrypt, "open.txt", PseudoText(300'000, 7));
        // The chosen file is readable by others, so a temporary that took its mode too early would
        // show up as 0644.
        ASSERT_EQ(::chmod(Native(folder.Path(chosen.name)).constData(), 0644), 0);
        JobOptions options = TwoThreads();
        // Unnamed files would not appear in the listing, so the check would see nothing.
        options.faults.noUnnamedFiles = true;  // so that the temporaries have names to look at
        int seen = 0;
        // At every progress report each entry other than the chosen file is counted and must be
        // 0600.
        const ProgressFn look = [&](JobStage stage, int) {
            for (const QString& name : folder.Entries()) {
                if (name == chosen.name)
                    continue;
                ++seen;
                EXPECT_EQ(ModeOf(folder.Path(name)), 0600u) << name.toStdString() << " during " << int(stage);
            }
        };
        const JobOutcome outcome = chosen.Run(options, look);
        ASSERT_TRUE(outcome.Succeeded()) << Said(outcome);
        // At least one file was checked, so the test cannot pass by never looking.
        EXPECT_GT(seen, 0) << "a temporary was seen";
        EXPECT_EQ(ModeOf(folder.Path(chosen.output)), 0644u) << "its final mode when named";
    }
    ::umask(saved);
}

TEST(FileSafety, AFailedFlushDeletesNothing)
{
    struct Case {
        const char* why;
        // Which flush the fault breaks: the file's own, or the folder's after the output is named.
        bool flush, folder;
        bool outputWritten;
    };
    const Case cases[] = {
        {"the file's flush fails", true, false, false},
        {"the folder's flush fails", false, true, true},
    };
    for (const bool encrypt : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(encrypt ? "encrypt: " : "decrypt: ") + c.why);
            Folder folder;
            const Chosen chosen(folder, encrypt, "d.txt", PseudoText(200'000, 8));
            const QByteArray sourceBytes = folder.Read(chosen.name);
            JobOptions options = TwoThreads();
            options.faults.flushFails = c.flush;
            options.faults.folderSyncFails = c.folder;
            const JobOutcome outcome = chosen.Run(options);
            EXPECT_EQ(outcome.status, JobStatus::WriteFailed) << Said(outcome);
            // A failing file flush leaves no output; a failing folder flush comes after the output
            // was named, so the output remains, but the chosen file is still kept.
            EXPECT_EQ(outcome.outputWritten, c.outputWritten);
            EXPECT_TRUE(folder.Read(chosen.name) == sourceBytes) << "the chosen file is kept";
            // One entry means only the chosen file; two mean the chosen file and the output.
            EXPECT_EQ(folder.Entries().size(), c.outputWritten ? 2 : 1) << folder.Entries().join(' ').toStdString();
        }
    }
}

TEST(FileSafety, ModesTravelWithoutSpecialBits)
{
    struct Case {
        mode_t source, expected;
        bool rootOnly;
    };
    // The set-id and sticky bits are dropped and the rest kept: 04755 becomes 0755, 02750 becomes
    // 0750, 01644 becomes 0644. Mode 0000 is root-only because the job must still read a file that
    // grants no one anything.
    const Case cases[] = {
        {0600, 0600, false}, {0640, 0640, false}, {0644, 0644, false}, {0444, 0444, false},
        {0400, 0400, false}, {0707, 0707, false}, {04755, 0755, false}, {02750, 0750, false},
        {01644, 0644, false}, {0000, 0000, true},
    };
    for (const Case& c : cases) {
        if (c.rootOnly && !Root())
            continue;
        // to_string prints the mode in decimal, so 0644 appears as 420.
        SCOPED_TRACE("mode " + std::to_string(c.source));
        Folder folder;
        folder.Write("m", PseudoText(10'000, 9));
        ASSERT_EQ(::chmod(Native(folder.Path("m")).constData(), c.source), 0);
        ASSERT_TRUE(Encrypt(folder.Path("m")).Succeeded());
        EXPECT_EQ(ModeOf(folder.Path("m.vlt")), c.expected) << "the .vlt";
        ASSERT_TRUE(Decrypt(folder.Path("m.vlt")).Succeeded());
        EXPECT_EQ(ModeOf(folder.Path("m")), c.expected) << "the restored file";
    }
}

TEST(FileSafety, AclsAndExtendedAttributesTravel)
{
    Folder folder;
    folder.Write("shared", "group members may read this, one of them may not");
    const QByteArray path = Native(folder.Path("shared"));
    // The mask grants the group class read, but user 65534 is denied.
    const char* text = "user::rw-,user:65534:---,group::r--,group:65534:r--,mask::r--,other::---";
    acl_t acl = acl_from_text(text);
    ASSERT_NE(acl, nullptr);
    // Setting either may fail where the file system lacks support, so each result is recorded and
    // its check runs only if it took.
    const bool aclSet = acl_set_file(path.constData(), ACL_TYPE_ACCESS, acl) == 0;
    acl_free(acl);
    // The value is the four bytes "kept" with no terminating zero.
    const bool xattrSet = ::setxattr(path.constData(), "user.note", "kept", 4, 0) == 0;
    if (!aclSet && !xattrSet)
        GTEST_SKIP() << "no ACLs nor extended attributes here";

    const auto aclOf = [](const QString& file) {
        acl_t a = acl_get_file(Native(file).constData(), ACL_TYPE_ACCESS);
        // One line with comma separators, so the ACL compares as a string; a null text becomes an
        // empty string.
        char* t = acl_to_any_text(a, nullptr, ',', 0);
        std::string s = t ? t : "";
        acl_free(t);
        acl_free(a);
        return s;
    };
    const auto noteOf = [](const QString& file) {
        char value[16] = {};
        const ssize_t n = ::getxattr(Native(file).constData(), "user.note", value, sizeof value);
        return n < 0 ? std::string("<none>") : std::string(value, static_cast<std::size_t>(n));
    };
    // Compared with the ACL as read back from the file, not with the text it was set from.
    const std::string before = aclOf(folder.Path("shared"));
    ASSERT_TRUE(Encrypt(folder.Path("shared")).Succeeded());
    ASSERT_TRUE(Decrypt(folder.Path("shared.vlt")).Succeeded());
    if (aclSet) {
        EXPECT_EQ(aclOf(folder.Path("shared")), before) << "the one who was denied still is";
    }
    if (xattrSet) {
        EXPECT_EQ(noteOf(folder.Path("shared")), "kept");
    }
}

TEST(FileSafety, TheOwnerIsKeptWhereTheSystemAllowsIt)
{
    if (!Root())
        GTEST_SKIP() << "only root may give a file away";
    Folder folder;
    folder.Write("theirs", "a file of another user");
    // Only root may give a file to another owner, which is why the test skips otherwise.
    ASSERT_EQ(::chown(Native(folder.Path("theirs")).constData(), 65534, 65534), 0);
    ASSERT_TRUE(Encrypt(folder.Path("theirs")).Succeeded());
    struct stat st {};
    ::stat(Native(folder.Path("theirs.vlt")).constData(), &st);
    // Both the .vlt and, after decryption, the restored file must carry the original owner and
    // group.
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    ASSERT_TRUE(Decrypt(folder.Path("theirs.vlt")).Succeeded());
    ::stat(Native(folder.Path("theirs")).constData(), &st);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
}

TEST(FileSafety, AThreadThatFailsEndsTheJobWithNothingChanged)
{
    struct Case {
        const char* why;
        // How many threads may start before starting fails; the cases that fail an allocation set
        // it to -1 and name the site instead.
        int threadsThatStart;
        FaultSite allocation;
    };
    const Case cases[] = {
        {"no thread starts", 0, FaultSite::None},
        {"one thread starts", 1, FaultSite::None},
        {"three threads start", 3, FaultSite::None},
        {"five threads start", 5, FaultSite::None},
        {"memory runs out on the job's thread", -1, FaultSite::JobThread},
        {"memory runs out on a worker", -1, FaultSite::Worker},
        // Encryption's check decodes as decryption does.
        {"memory runs out on the stream decoder", -1, FaultSite::Decoder},
        {"memory runs out on a worker decoding members", -1, FaultSite::DecodeWorker},
        {"memory runs out on the member writer", -1, FaultSite::Writer},
    };
    for (const bool encrypt : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(encrypt ? "encrypt: " : "decrypt: ") + c.why);
            Folder folder;
            const Chosen chosen(folder, encrypt, "t.txt", PseudoText(3'000'000, 10));
            const auto before = Snapshot(folder.Path(""));
            JobOptions options = TwoThreads();
            options.faults.threadsThatStart = c.threadsThatStart;
            options.faults.allocationFails = c.allocation;
            const JobOutcome outcome = chosen.Run(options);
            // Every case, whether a thread fails to start or an allocation fails, must give
            // OutOfResources with the folder as it was.
            EXPECT_EQ(outcome.status, JobStatus::OutOfResources) << Said(outcome);
            EXPECT_EQ(Snapshot(folder.Path("")), before);
        }
    }
}

TEST(FileSafety, CancelLeavesEverythingAsItWas)
{
    struct Case {
        bool encrypt;
        // Without a stage, stop is requested before Run, so the job sees a stop already requested
        // when it begins.
        std::optional<JobStage> at;  // nothing: asked before the job began
        int atPercent = 0;
    };
    const Case cases[] = {
        {true, std::nullopt},        {true, JobStage::Compressing},  {true, JobStage::Encrypting},
        {true, JobStage::Checking},  {false, std::nullopt},          {false, JobStage::Decrypting},
        {false, JobStage::Decompressing},
        // Everything decoded, the restored file still to be flushed and named.
        {false, JobStage::Decompressing, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.encrypt ? "encrypt" : "decrypt") + ", stop at stage "
                     + (c.at ? std::to_string(int(*c.at)) + " at " + std::to_string(c.atPercent) + "%"
                             : "none: before"));
        Folder folder;
        const Chosen chosen(folder, c.encrypt, "c.txt", PseudoText(3'000'000, 11));
        const auto before = Snapshot(folder.Path(""));
        std::stop_source stop;
        JobOptions options = TwoThreads();
        // The job receives only the token; the stop source stays here, so the progress callback
        // can request the stop.
        options.stop = stop.get_token();
        if (!c.at)
            stop.request_stop();
        // The stop is requested from inside the first matching progress report.
        const ProgressFn progress = c.at ? AtStage(*c.at, [&] { stop.request_stop(); }, c.atPercent) : ProgressFn();
        const JobOutcome outcome = chosen.Run(options, progress);
        EXPECT_EQ(outcome.status, JobStatus::Cancelled) << Said(outcome);
        // The snapshot holds the chosen file alone, so any temporary or partial output makes the
        // check fail.
        EXPECT_EQ(Snapshot(folder.Path("")), before) << "no strays, nothing changed";
    }
}

// A plan serves the job it was looked at for, and no other: an encryption
// given the plan of a .vlt would write x from x.vlt and delete x.vlt, and
// a decryption given the plan of a file to encrypt would skip the .vlt's
// header and write over the file's own name. Either is refused, with
// nothing written or deleted.
TEST(FileSafety, APlanServesOnlyTheJobItWasMadeFor)
{
    const QByteArray text = PseudoText(40'000, 3);
    // A Decrypt plan is made for x.vlt and handed to EncryptFile; an Encrypt plan is made for x
    // and handed to DecryptFile.
    for (const JobMode planned : {JobMode::Decrypt, JobMode::Encrypt}) {
        const bool forDecryption = planned == JobMode::Decrypt;
        SCOPED_TRACE(forDecryption ? "a decryption's plan given to an encryption"
                                   : "an encryption's plan given to a decryption");
        Folder folder;
        folder.Write("x", text);
        // Encrypting x leaves only x.vlt; for an encryption's plan x is written again, so both x
        // and x.vlt exist while the plan is looked at.
        ASSERT_TRUE(Encrypt(folder.Path("x")).Succeeded());
        if (!forDecryption)
            folder.Write("x", text);
        JobPlan plan(planned, Native(folder.Path(forDecryption ? "x.vlt" : "x")));
        ASSERT_FALSE(plan.Refused()) << Said(plan.Look());
        const auto before = Snapshot(folder.Path(""));
        JobPassword password = PasswordFor(FileFormat::Strong, kPassword);
        Random random;
        const JobOutcome outcome = forDecryption
            ? EncryptFile(plan, password, JobSeeds{kSeed1, kSeed2}, random, {}, TwoThreads())
            : DecryptFile(plan, password, random, {}, TwoThreads());
        // The mismatch must give InternalError with no output written, and the snapshot check
        // shows nothing was deleted either.
        EXPECT_EQ(outcome.status, JobStatus::InternalError) << Said(outcome);
        EXPECT_FALSE(outcome.outputWritten);
        EXPECT_EQ(Snapshot(folder.Path("")), before) << "nothing written or deleted";
    }
}
