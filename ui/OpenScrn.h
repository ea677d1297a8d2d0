// The main window: the choice of job, Ok to run it, Help and Exit. Ok
// draws the job seeds, asks for the files and the password, and runs the
// jobs one after another on a thread of their own while the progress
// window shows how they go. Files given to the program, or dropped on the
// window, go straight to their jobs the same way. A line below the buttons
// tells how the last jobs went, until the next action.
#pragma once

#include "cipher/CipherState.h"
#include "cipher/Random.h"
#include "jobs/BatchRun.h"
#include "jobs/FileJobs.h"
#include "jobs/JobPassword.h"
#include "ui/Desktop.h"
#include "ui/WindowKit.h"

#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;

namespace coffrix {

class DelayForm;
class Validation;

class OpenScrn : public QWidget {
    Q_OBJECT
public:
    OpenScrn(Random& random, Desktop& desktop, QWidget* parent = nullptr);
    ~OpenScrn() override;

    float LoadTimer() const { return loadTimer_; }

    // Runs the jobs for files given to the program: `mode`, or else by
    // each name -- one ending in .vlt (in any letter case) is decrypted,
    // anything else encrypted. The main window shows once they are done.
    void OpenFiles(const std::vector<QByteArray>& paths, std::optional<JobMode> mode = std::nullopt);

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
    struct RunShown;

    void MakeControls();
    void OkClicked();
    void HelpClicked();
    void EndProgram();
    void RunFileJob(JobMode mode);
    // What a run has to say on the line once it is over: its sentence, a
    // shorter one for a line shared with other runs, how long it took, and
    // whether a job of it was cancelled.
    struct RunNews {
        NamingLine line, brief;
        qint64 tookMs = 0;
        bool cancelled = false;
    };
    // Runs the jobs on `paths` (jobs/BatchRun.h), with the window's own
    // questions, password dialog, progress window and messages; nothing to
    // tell when no job ran or the program is ending.
    std::optional<RunNews> RunFiles(JobMode mode, const std::vector<QByteArray>& paths);
    static std::optional<RunNews> NewsOf(JobMode mode, const BatchResult& result, qint64 tookMs);
    BatchCalls WindowCalls(JobMode mode, RunShown& shown);
    std::optional<JobPassword> AskPassword(JobMode mode, const std::vector<FileFormat>& formats,
                                           const std::vector<BatchFile>& files);
    JobOutcome RunJob(RunShown& shown, JobMode mode, const BatchStep& step, const BatchWork& work);
    void Report(const QString& text, const QString& details);
    // Tells on the line how the runs went, one sentence each, and with a
    // notification when they took long.
    void TellNews(const std::vector<RunNews>& runs);
    // Shows the first of `forms` that fits the window, with names cut
    // shorter as needed; the first with whole names is what the tooltip
    // holds and a screen reader reads.
    void ShowNews(const std::vector<NamingLine>& forms);
    void ClearNews();
    void SelectMode(JobMode mode);

    JobSeeds seeds_;        // drawn afresh for every classic job
    bool seedsFresh_ = false;  // the seeds drawn by Ok or a file given are not used yet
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
    QRadioButton* folderOption_;  // encrypt a whole folder into one .vlt
    QCheckBox* classicOption_;  // encrypt in the classic format
    QGroupBox* optionsFrame_;
    QPushButton* exitButton_;
    QPushButton* helpButton_;
    QLabel* picture_;
    QLabel* newsLine_;  // how the last jobs went
};

}  // namespace coffrix
