// What the windows ask of the desktop beyond themselves: a file picked in
// a dialog, a message box, a yes-or-no question, a notification, and the end
// of the program. Tests put their own in its place to answer without blocking.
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
    // `details`, when given, can be unfolded below the text.
    virtual void ShowMessage(QWidget* parent, const QString& title, const QString& text, Tone tone,
                             const QString& details = {}) = 0;
    // A question with Yes and No, No the default; true for Yes.
    virtual bool Ask(QWidget* parent, const QString& title, const QString& text) = 0;
    // Ends the program: every window closes.
    virtual void EndProgram() = 0;
    // A notification outside the windows, for the end of a job the user may
    // have stopped watching. Returns at once; where the desktop shows no
    // notifications it does nothing, and never fails. The desktop may keep
    // and show what it is given to anyone at the screen, so `body` names at
    // most the file written -- its name, not its folder -- and neither ever
    // holds the password.
    virtual void Notify(const QString& title, const QString& body) = 0;
};

// The real desktop: Qt's file dialog and message box, the notification
// service on the session bus, and the end of the application's event loop.
class SystemDesktop : public Desktop {
public:
    QString OpenFile(QWidget* parent, const QString& title, const QString& filter, const QString& folder) override;
    void ShowMessage(QWidget* parent, const QString& title, const QString& text, Tone tone,
                     const QString& details = {}) override;
    bool Ask(QWidget* parent, const QString& title, const QString& text) override;
    void EndProgram() override;
    void Notify(const QString& title, const QString& body) override;
};

}  // namespace coffrix
