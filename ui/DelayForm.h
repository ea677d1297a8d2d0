// The progress window: "One Moment", the stage in the title, a bar and
// Cancel below it, with the wait cursor over it. A line between the bar
// and Cancel says what is under way: the stage, the file and, in a batch,
// its place, then the time left once that can be told; while a folder is
// read, "Encrypting Photos — 12 of 40 files" stands for the stage and the
// name. A screen reader reads it too. The bar covers the whole run, every file and every stage,
// and never goes back; while a key is derived it is busy instead. Cancel
// (a click, Space on it, Esc, or the window's close button) asks the job
// to stop; Enter does not.
#pragma once

#include "jobs/JobOptions.h"

#include <QElapsedTimer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace coffrix {

// The job about to run, as the window tells it.
struct DelayJob {
    QString name;   // the file's name, whole: the window cuts it to fit
    int index = 0;  // its place in the run, from 0
    int count = 1;  // of files in the run
    std::optional<StrongCost> keyCost;  // the key it derives, if any
};

class DelayForm : public QWidget {
    Q_OBJECT
public:
    explicit DelayForm(QWidget* parent = nullptr);

    // A job of the run begins; its share of the bar follows the ones before.
    void StartJob(const DelayJob& job);
    // The stage under way in the current job, how far it is and, for a
    // folder, its count of files.
    void ShowProgress(const JobProgress& report);
    void ShowStage(JobStage stage, int percent) { ShowProgress({stage, percent}); }

signals:
    // Cancel was pressed; the window stays until the job has stopped.
    void cancelRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void CancelClicked();
    void ShowLine();
    QString Line(const QString& name) const;

    QLabel* momentLabel_;
    QProgressBar* progressBar_;
    QLabel* stageLine_;
    QPushButton* cancelButton_;
    QTimer* tick_;

    DelayJob job_;
    JobStage stage_ = JobStage::Compressing;
    std::int64_t itemsDone_ = 0;
    std::int64_t itemsTotal_ = 0;  // 0: the stage counts nothing
    bool started_ = false;
    double done_ = 0;  // of the whole run, 0 to 1; never goes back
    QElapsedTimer took_;
};

}  // namespace coffrix
