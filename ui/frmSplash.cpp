#include "ui/frmSplash.h"

#include "ui/WindowKit.h"

#include <QKeyEvent>
#include <QLabel>

namespace coffrix {

frmSplash::frmSplash(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("frmSplash"));
    // The splash has no title bar; assistive tools name it by the program.
    setAccessibleName(QStringLiteral("Coffrix"));
    ReportAsWindow(this);
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);

    Picture1 = new QLabel(this);
    Picture1->setObjectName(QStringLiteral("Picture1"));
    Picture1->setGeometry(TwipsRect(0, 0, 3615, 2415));
    Picture1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Picture1->setPixmap(LoadPicture(QStringLiteral(":/splash.jpg")));
    Picture1->setAccessibleName(QStringLiteral("Coffrix: password file protection"));
    Picture1->setAccessibleDescription(QStringLiteral("A padlock over a page"));

    Label1 = new QLabel(QStringLiteral("Press Any Key To Continue ..."), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(TwipsRect(480, 2640, 2895, 255));
    Label1->setFont(Verdana(8.25));

    setFocusPolicy(Qt::StrongFocus);
    FixAndCentre(this, 3690, 3120);
}

void frmSplash::keyPressEvent(QKeyEvent* event)
{
    if (!event->text().isEmpty())
        emit continued();
    else
        QWidget::keyPressEvent(event);
}

}  // namespace coffrix
