#include "ui/WindowKit.h"

#include <QAbstractButton>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QWidget>

namespace coffrix {
namespace {

class EnterPresses : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            auto* button = static_cast<QAbstractButton*>(watched);
            if ((key == Qt::Key_Return || key == Qt::Key_Enter) && button->isEnabled()) {
                button->click();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

QFont ClassicFont(const QString& family, double pointSize)
{
    QFont font(family);
    // DejaVu Sans is on every Debian desktop and close in build to both.
    font.setFamilies({family, QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(pointSize);
    return font;
}

QFont Verdana(double pointSize)
{
    return ClassicFont(QStringLiteral("Verdana"), pointSize);
}

QFont SansSerif(double pointSize)
{
    return ClassicFont(QStringLiteral("MS Sans Serif"), pointSize);
}

Qt::WindowFlags FixedTitledWindow()
{
    return Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint;
}

void FixAndCentre(QWidget* window, int widthTwips, int heightTwips)
{
    window->setFixedSize(Twips(widthTwips), Twips(heightTwips));
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        QRect frame(QPoint(), window->size());
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
}

void PressOnEnter(QAbstractButton* button)
{
    button->installEventFilter(new EnterPresses(button));
}

}  // namespace coffrix
