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

    Label1 = new QLabel(QStringLiteral("One Moment"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(TwipsRect(120, 120, 3255, 495));
    Label1->setAlignment(Qt::AlignCenter);
    Label1->setFont(Verdana(14.25));

    PB1 = new QProgressBar(this);
    PB1->setObjectName(QStringLiteral("PB1"));
    PB1->setGeometry(TwipsRect(120, 720, 3255, 255));
    PB1->setRange(0, 100);
    PB1->setValue(0);
    PB1->setTextVisible(false);
    PB1->setAccessibleName(QStringLiteral("Progress"));

    // Cancel sits centred below the bar; the window grows by its height.
    CmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    CmdCancel->setObjectName(QStringLiteral("CmdCancel"));
    CmdCancel->setGeometry(TwipsRect(1140, 1080, 1215, 375));
    CmdCancel->setCursor(Qt::ArrowCursor);
    PressOnEnter(CmdCancel);
    connect(CmdCancel, &QPushButton::clicked, this, &DelayForm::CancelClicked);
    CmdCancel->setFocus();

    FixAndCentre(this, 3495, 1575);
}

void DelayForm::ShowStage(const QString& caption, int percent)
{
    setWindowTitle(caption);
    PB1->setValue(percent);
}

void DelayForm::CancelClicked()
{
    // Pressed once is enough: the job stops within moments.
    CmdCancel->setEnabled(false);
    emit cancelRequested();
}

void DelayForm::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        if (CmdCancel->isEnabled())
            CmdCancel->click();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void DelayForm::closeEvent(QCloseEvent* event)
{
    // Closing asks what Cancel asks; the window goes when the job has stopped.
    event->ignore();
    if (CmdCancel->isEnabled())
        CmdCancel->click();
}

}  // namespace coffrix
