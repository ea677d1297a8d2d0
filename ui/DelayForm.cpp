#include "ui/DelayForm.h"

#include "ui/JobText.h"
#include "ui/WindowKit.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <climits>

namespace coffrix {
namespace {

// Where a stage's work lies within its job, as parts of the whole job: the
// bytes are read once by each stage, but compressing and decrypting carry
// most of the time. A key's stage has no share: the bar is busy then.
struct Share {
    double from, to;
};

Share ShareOf(JobStage stage)
{
    switch (stage) {
    case JobStage::PreparingKey:
    case JobStage::CheckingPassword:
        return {0, 0};
    case JobStage::Compressing:
        return {0, 0.45};
    case JobStage::Encrypting:
        return {0.45, 0.8};
    case JobStage::Decrypting:
        return {0, 0.7};
    case JobStage::Decompressing:
        return {0.7, 0.8};
    case JobStage::Checking:
        return {0.8, 1};
    case JobStage::Removing:
        return {1, 1};  // the job's work is done; its line counts the tree's entries
    }
    return {0, 0};
}

bool DerivesKey(JobStage stage)
{
    return stage == JobStage::PreparingKey || stage == JobStage::CheckingPassword;
}

// Seconds a key of that cost takes to derive, rounded up: the default cost
// (3 passes over 256 MiB) takes about half a second on a common machine.
int KeySeconds(const std::optional<StrongCost>& cost)
{
    if (!cost)
        return 1;
    constexpr double kMiBPassesPerSecond = 1536;
    const double passes = static_cast<double>(cost->opslimit) * static_cast<double>(cost->memlimit >> 20);
    return std::max(1, static_cast<int>(passes / kMiBPassesPerSecond + 0.999));
}

// The time left is told once a run has gone on this long, and has done
// enough to tell it from.
constexpr qint64 kTimeLeftAfterMs = 3000;
constexpr double kTimeLeftFrom = 0.01;

}  // namespace

DelayForm::DelayForm(QWidget* parent)
    : QWidget(parent, FixedTitledWindow())
{
    setObjectName(QStringLiteral("DelayForm"));
    setWindowTitle(QStringLiteral("Coffrix 6"));
    ReportAsWindow(this);
    setFont(Verdana(8.25));
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    setCursor(Qt::WaitCursor);
    // While a job runs, nothing else of the program takes input.
    setWindowModality(Qt::ApplicationModal);

    momentLabel_ = new QLabel(QStringLiteral("One Moment"), this);
    momentLabel_->setObjectName(QStringLiteral("Label1"));
    momentLabel_->setGeometry(TwipsRect(120, 120, 3255, 495));
    momentLabel_->setAlignment(Qt::AlignCenter);
    momentLabel_->setFont(Verdana(14.25));

    progressBar_ = new QProgressBar(this);
    progressBar_->setObjectName(QStringLiteral("PB1"));
    progressBar_->setGeometry(TwipsRect(120, 720, 3255, 255));
    progressBar_->setRange(0, 100);
    progressBar_->setValue(0);
    progressBar_->setTextVisible(false);
    progressBar_->setAccessibleName(QStringLiteral("Progress"));

    // The line below the bar has room for two rows: a long name is cut in
    // the middle until the whole line fits them.
    stageLine_ = new QLabel(this);
    stageLine_->setObjectName(QStringLiteral("StageLine"));
    stageLine_->setGeometry(TwipsRect(120, 1050, 3255, 450));
    stageLine_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    stageLine_->setTextFormat(Qt::PlainText);
    stageLine_->setWordWrap(true);
    stageLine_->setAccessibleName(QStringLiteral("Stage"));  // until a job says its own

    // Cancel sits centred below the line; the window grows by their height.
    cancelButton_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancelButton_->setObjectName(QStringLiteral("CmdCancel"));
    cancelButton_->setGeometry(TwipsRect(1140, 1560, 1215, 375));
    cancelButton_->setCursor(Qt::ArrowCursor);
    // Enter is often still down, or pressed once more, from the password
    // dialog that opened this window: it must not stop the job. A click,
    // Space on the button or Esc does.
    cancelButton_->setAutoDefault(false);
    cancelButton_->setDefault(false);
    connect(cancelButton_, &QPushButton::clicked, this, &DelayForm::CancelClicked);
    cancelButton_->setFocus();

    // The time left moves on even while no stage reports.
    tick_ = new QTimer(this);
    tick_->setInterval(1000);
    connect(tick_, &QTimer::timeout, this, &DelayForm::ShowLine);

    FixAndCentre(this, 3495, 2055);
}

void DelayForm::StartJob(const DelayJob& job)
{
    if (!started_) {
        started_ = true;
        took_.start();
        tick_->start();
    }
    job_ = job;
    job_.count = std::max(job_.count, 1);
    done_ = std::max(done_, static_cast<double>(job_.index) / job_.count);
}

void DelayForm::ShowProgress(const JobProgress& report)
{
    const JobStage stage = report.stage;
    const int percent = report.percent;
    stage_ = stage;
    itemsDone_ = report.itemsDone;
    itemsTotal_ = report.itemsTotal;
    if (DerivesKey(stage)) {
        progressBar_->setRange(0, 0);
    } else {
        const Share share = ShareOf(stage);
        const double inJob = share.from + (share.to - share.from) * std::clamp(percent, 0, 100) / 100.0;
        done_ = std::max(done_, (job_.index + inJob) / job_.count);
        progressBar_->setRange(0, 100);
        progressBar_->setValue(static_cast<int>(done_ * 100));
    }
    ShowLine();
    setWindowTitle(StageCaption(stage) + BatchCaptionSuffix(job_.index, job_.count));
}

QString DelayForm::Line(const QString& name) const
{
    // A folder's walk says how many of its files are read, the stage aside.
    QStringList parts = itemsTotal_ > 0 ? QStringList{FolderCountWords(stage_, name, itemsDone_, itemsTotal_)}
                                        : QStringList{StageWords(stage_, KeySeconds(job_.keyCost)), name};
    const QString place = RunPlace(job_.index, job_.count);
    if (!place.isEmpty())
        parts << place;
    const qint64 took = took_.isValid() ? took_.elapsed() : 0;
    if (took >= kTimeLeftAfterMs && done_ >= kTimeLeftFrom && done_ < 1)
        parts << TimeLeftText(static_cast<qint64>(static_cast<double>(took) * (1 - done_) / done_ / 1000));
    return parts.join(QStringLiteral(" \u00b7 "));
}

void DelayForm::ShowLine()
{
    if (!started_)
        return;
    const QFontMetrics metrics = stageLine_->fontMetrics();
    const QRect room(0, 0, stageLine_->width(), INT_MAX);
    const auto fits = [&](const QString& text) {
        const QRect needs = metrics.boundingRect(room, Qt::TextWordWrap, text);
        return needs.width() <= room.width() && needs.height() <= stageLine_->height();
    };
    QString shown = Line(job_.name);
    for (int length = static_cast<int>(job_.name.size()) - 2; length >= 8 && !fits(shown); length -= 2)
        shown = Line(ElideMiddle(job_.name, length));
    stageLine_->setText(shown);
    // What a screen reader reads: the line with the whole name, on the
    // line and on the window, so that it is heard without going to it.
    const QString whole = Line(job_.name);
    if (stageLine_->accessibleName() != whole) {
        stageLine_->setAccessibleName(whole);
        setAccessibleDescription(whole);
    }
}

void DelayForm::CancelClicked()
{
    // Pressed once is enough: the job stops within moments.
    cancelButton_->setEnabled(false);
    emit cancelRequested();
}

void DelayForm::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        if (cancelButton_->isEnabled())
            cancelButton_->click();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void DelayForm::closeEvent(QCloseEvent* event)
{
    // Closing asks what Cancel asks; the window goes when the job has stopped.
    event->ignore();
    if (cancelButton_->isEnabled())
        cancelButton_->click();
}

}  // namespace coffrix
