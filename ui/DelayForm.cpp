#include "ui/DelayForm.h"

#include "ui/WindowKit.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace coffrix {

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

    // Cancel sits centred below the bar; the window grows by its height.
    cancelButton_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancelButton_->setObjectName(QStringLiteral("CmdCancel"));
    cancelButton_->setGeometry(TwipsRect(1140, 1080, 1215, 375));
    cancelButton_->setCursor(Qt::ArrowCursor);
    // Enter is often still down, or pressed once more, from the password
    // dialog that opened this window: it must not stop the job. A click,
    // Space on the button or Esc does.
    cancelButton_->setAutoDefault(false);
    cancelButton_->setDefault(false);
    connect(cancelButton_, &QPushButton::clicked, this, &DelayForm::CancelClicked);
    cancelButton_->setFocus();

    FixAndCentre(this, 3495, 1575);
}

void DelayForm::ShowStage(const QString& caption, int percent)
{
    setWindowTitle(caption);
    progressBar_->setValue(percent);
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
