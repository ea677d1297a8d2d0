// The main window: the choice of job, Ok to run it, Help and Exit. Ok
// draws the job seeds, asks for the file and the password, and runs the
// job on a thread of its own while the progress window shows how it goes.
// A file given to the program, or dropped on the window, goes straight to
// its job the same way.
#pragma once

#include "cipher/CipherState.h"
#include "cipher/Random.h"
#include "jobs/FileJobs.h"
#include "jobs/JobPassword.h"
#include "ui/Desktop.h"

#include <QWidget>

#include <chrono>
#include <memory>

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;

namespace coffrix {

class Validation;

enum JobMode { EncryptMode = 1, DecryptMode = 2 };

// Messages name files by at most this many characters, cut in the middle,
// so that a message box stays on the screen; the details hold the path.
inline constexpr int kShownNameLength = 60;

class OpenScrn : public QWidget {
    Q_OBJECT
public:
    OpenScrn(Random& random, Desktop& desktop, QWidget* parent = nullptr);
    ~OpenScrn() override;

    float LoadTimer() const { return loadTimer_; }

    // Runs the job for a file given to the program: a name ending in .vlt
    // (in any letter case) is decrypted, anything else encrypted. The main
    // window shows once it is done.
    void OpenFile(const QByteArray& path);

    // Jobs that take longer than this end with a desktop notification when
    // no window of the program is active.
    void SetNotifyAfter(std::chrono::milliseconds after) { notifyAfter_ = after; }
    // The options every job starts from: the threads, and the cost of a
    // strong file's key (tests make it cheap).
    void SetJobOptions(const JobOptions& options) { jobOptions_ = options; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void OkClicked();
    void HelpClicked();
    void EndProgram();
    void RunFileJob(JobMode mode);
    void RunJobFor(JobMode mode, const QByteArray& path);
    std::optional<JobPassword> AskPassword(JobMode mode, FileFormat format);
    JobOutcome RunJob(JobMode mode, const QByteArray& path, JobPassword& password, JobOptions options);
    void Report(const QString& text, const QString& details);
    void ReportNotText(const QString& chosen);

    JobSeeds seeds_;       // drawn afresh for every job
    QString selectedPath_;  // the file of the job under way; empty once it is abandoned
    Random& random_;
    Desktop& desktop_;
    float loadTimer_;
    bool ending_ = false;
    QString dialogTitle_;
    FileKind dialogKind_ = FileKind::Any;
    QString lastFolder_;  // for this run only: nothing is kept on disk
    std::chrono::milliseconds notifyAfter_{10'000};
    JobOptions jobOptions_;
    std::unique_ptr<Validation> validation_;

    QPushButton* okButton_;
    QRadioButton* encryptOption_;
    QRadioButton* decryptOption_;
    QCheckBox* classicOption_;  // encrypt in the classic format
    QGroupBox* optionsFrame_;
    QPushButton* exitButton_;
    QPushButton* helpButton_;
    QLabel* picture_;
};

}  // namespace coffrix
