#include "ui/DelayForm.h"

#include "ui/WindowKit.h"

#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>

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

    FixAndCentre(this, 3495, 1140);
}

void DelayForm::ShowStage(const QString& caption, int percent)
{
    setWindowTitle(caption);
    PB1->setValue(percent);
}

void DelayForm::closeEvent(QCloseEvent* event)
{
    // The job closes this window when it is done, not the user.
    event->ignore();
}

}  // namespace coffrix
