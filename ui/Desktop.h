// What the windows ask of the desktop beyond themselves: a file picked in
// a dialog, a message box, and the end of the program. Tests put their own
// in its place to answer without blocking.
#pragma once

#include <QString>

class QWidget;

namespace coffrix {

class Desktop {
public:
    enum class Tone { Error, Warning };

    virtual ~Desktop() = default;
    // The chosen file's full path, or an empty text when cancelled.
    virtual QString OpenFile(QWidget* parent, const QString& title, const QString& filter,
                             const QString& folder) = 0;
    // A message box with one OK button; returns once it is dismissed.
    virtual void ShowMessage(QWidget* parent, const QString& title, const QString& text, Tone tone) = 0;
    // Ends the program: every window closes.
    virtual void EndProgram() = 0;
};

// The real desktop: Qt's file dialog and message box, and the end of the
// application's event loop.
class SystemDesktop : public Desktop {
public:
    QString OpenFile(QWidget* parent, const QString& title, const QString& filter, const QString& folder) override;
    void ShowMessage(QWidget* parent, const QString& title, const QString& text, Tone tone) override;
    void EndProgram() override;
};

}  // namespace coffrix
