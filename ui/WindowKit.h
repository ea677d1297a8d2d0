// What the windows share: sizes given in twips, the classic fonts with a
// fallback, frames without a close button, and buttons that Enter presses
// while they have the focus.
#pragma once

#include <QFont>
#include <QRect>
#include <QString>
#include <Qt>

class QAbstractButton;
class QWidget;

namespace coffrix {

// The windows are laid out in twips: 15 to a pixel at 96 dots per inch
// (Qt scales the pixels on high-density screens).
constexpr int Twips(int twips) { return twips / 15; }
constexpr QRect TwipsRect(int left, int top, int width, int height)
{
    return {Twips(left), Twips(top), Twips(width), Twips(height)};
}

// A font by name and point size, falling back to a look-alike installed
// font where the named one is missing.
QFont ClassicFont(const QString& family, double pointSize);
QFont Verdana(double pointSize);
QFont SansSerif(double pointSize);

// A fixed window with a title and no close, minimise or maximise button.
Qt::WindowFlags FixedTitledWindow();

// Gives a window its fixed inner size and puts it in the middle of the
// screen it will appear on.
void FixAndCentre(QWidget* window, int widthTwips, int heightTwips);

// Enter (or the keypad's Enter) presses the button while it has the focus,
// as Space does; no button is ever a window-wide default.
void PressOnEnter(QAbstractButton* button);

}  // namespace coffrix
