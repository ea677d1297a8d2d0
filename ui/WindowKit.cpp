#include "ui/WindowKit.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QFile>
#include <QFontMetrics>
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

constexpr char kWindowRole[] = "coffrixReportsAsWindow";

QAccessibleInterface* WindowAccessible(const QString&, QObject* object)
{
    if (object && object->isWidgetType() && object->property(kWindowRole).toBool())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    return nullptr;
}

}  // namespace

QFont ClassicFont(const QString& family, double pointSize)
{
    QFont font(family);
    // DejaVu Sans only where Liberation Sans is missing too.
    font.setFamilies({family, QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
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

void FocusAsByKeyboard(QWidget* widget)
{
    // Qt sets the attribute itself only for a real Tab key press.
    widget->window()->setAttribute(Qt::WA_KeyboardFocusChange);
    widget->setFocus(Qt::TabFocusReason);
}

QString FitLine(const QFontMetrics& metrics, int width, const std::vector<NamingLine>& forms)
{
    QString shown;
    for (const NamingLine& form : forms) {
        for (int length = kShownNameLength; length >= 8; length -= 4) {
            shown = form(length);
            if (metrics.horizontalAdvance(shown) <= width)
                return shown;
        }
    }
    return metrics.elidedText(shown, Qt::ElideMiddle, width);
}

QPixmap LoadPicture(const QString& path)
{
    return LoadPicture(path, qGuiApp ? qGuiApp->devicePixelRatio() : 1.0);
}

QPixmap LoadPicture(const QString& path, qreal devicePixelRatio)
{
    if (devicePixelRatio > 1.0) {
        const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
        const bool hasSuffix = dot > path.lastIndexOf(QLatin1Char('/'));
        const QString doubled = hasSuffix ? path.left(dot) + QStringLiteral("@2x") + path.mid(dot)
                                          : path + QStringLiteral("@2x");
        if (QFile::exists(doubled)) {
            QPixmap pixmap(doubled);
            if (!pixmap.isNull()) {
                // Qt also reads the ratio from the "@2x" in the name, but
                // that can be turned off from the environment.
                pixmap.setDevicePixelRatio(2.0);
                return pixmap;
            }
        }
    }
    return QPixmap(path);
}

void ReportAsWindow(QWidget* window)
{
    // Factories installed later are asked first, so this one comes before
    // Qt's own; it answers only for the widgets marked here.
    static const bool installed = (QAccessible::installFactory(WindowAccessible), true);
    Q_UNUSED(installed);
    window->setProperty(kWindowRole, true);
    // An interface made before (naming a widget makes one) is dropped, so
    // that the next query asks the factory.
    QAccessibleInterface* made = QAccessible::queryAccessibleInterface(window);
    if (made && made->role() != QAccessible::Window)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

}  // namespace coffrix
