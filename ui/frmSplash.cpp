/*
 * Builds the frameless splash window, with the program's picture over a "Press Any Key" label,
 * sized in twips and centred. It emits continued for any key that yields text and passes other
 * keys to QWidget.
 */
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

    picture_ = new QLabel(this);
    picture_->setObjectName(QStringLiteral("Picture1"));
    // 3615 by 2415 twips is 241 by 161 pixels.
    picture_->setGeometry(TwipsRect(0, 0, 3615, 2415));
    picture_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    picture_->setPixmap(LoadPicture(QStringLiteral(":/splash.jpg")));
    picture_->setAccessibleName(QStringLiteral("Coffrix: password file protection"));
    picture_->setAccessibleDescription(QStringLiteral("A padlock over a page"));

    pressKeyLabel_ = new QLabel(QStringLiteral("Press Any Key To Continue ..."), this);
    pressKeyLabel_->setObjectName(QStringLiteral("Label1"));
    pressKeyLabel_->setGeometry(TwipsRect(480, 2640, 2895, 255));
    pressKeyLabel_->setFont(Verdana(8.25));

    // Without a focus policy the window would receive no key presses, so continued could never be
    // emitted.
    setFocusPolicy(Qt::StrongFocus);
    FixAndCentre(this, 3690, 3120);
}

void frmSplash::keyPressEvent(QKeyEvent* event)
{
    // Shift, arrows and other keys give empty text, so they do not move on.
    if (!event->text().isEmpty())
        emit continued();
    else
        QWidget::keyPressEvent(event);
}

}  // namespace coffrix
