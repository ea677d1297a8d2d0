// What the windows share: sizes given in twips, the classic fonts with a
// fallback, frames without a close button, buttons that Enter presses while
// they have the focus, focus moved as the keyboard moves it, lines that
// name files cut to fit, pictures for high-density screens and windows
// that assistive tools see as windows.
#pragma once

#include <QFont>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <Qt>

#include <functional>
#include <vector>

class QAbstractButton;
class QFontMetrics;
class QWidget;

namespace coffrix {

// The windows are laid out in twips: 15 to a pixel at 96 dots per inch
// (Qt scales the pixels on high-density screens).
constexpr int Twips(int twips) { return twips / 15; }
constexpr QRect TwipsRect(int left, int top, int width, int height)
{
    return {Twips(left), Twips(top), Twips(width), Twips(height)};
}

// A font by name and point size, falling back to Liberation Sans where the
// named one is missing: it is close to both in width, where DejaVu Sans runs
// wide enough to push text out of the boxes sized for them.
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

// Gives the widget the focus as Tab would, so that it draws its focus frame:
// styles draw it only in windows that have seen a keyboard focus change.
void FocusAsByKeyboard(QWidget* widget);

// Messages name files by at most this many characters, cut in the middle,
// so that a message box stays on the screen; the details hold the path.
inline constexpr int kShownNameLength = 60;

// A line that names files, as `nameLength` asks: each name cut in the
// middle to at most that many characters, 0 for whole names.
using NamingLine = std::function<QString(int nameLength)>;
// The first of `forms` that fits `width` pixels once its names are cut
// shorter and shorter; where none does, the last with the shortest names,
// cut in its own middle.
QString FitLine(const QFontMetrics& metrics, int width, const std::vector<NamingLine>& forms);

// The picture at PATH; on screens with a device pixel ratio above 1 its
// double-resolution twin ("name@2x.jpg" beside "name.jpg") where there is
// one, marked to be drawn at the same size as the plain picture.
QPixmap LoadPicture(const QString& path);
QPixmap LoadPicture(const QString& path, qreal devicePixelRatio);

// Makes assistive tools report a plain top-level widget as a window (Qt
// reports it as a bare client area); dialogs already report as dialogs.
void ReportAsWindow(QWidget* window);

}  // namespace coffrix
