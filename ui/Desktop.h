// What the windows ask of the desktop beyond themselves: files picked in
// a dialog, a message box, a yes-or-no question, a notification, and the end
// of the program. Tests put their own in its place to answer without blocking.
#pragma once

#include <QString>
#include <QStringList>

class QFileDialog;
class QWidget;

namespace coffrix {

// The file type of .vlt files, as installed with the program.
inline constexpr char kVltMimeType[] = "application/x-coffrix-vlt";

// Whether the windows have a screen to open on: an X or Wayland display, or
// a platform named for Qt (offscreen, a frame buffer...). Without one, Qt
// would end the program the moment it starts.
bool HasDisplay();

// What a file dialog offers to choose from: any files, encrypted files, or
// one folder.
enum class FileKind { Any, Encrypted, Folder };

class Desktop {
public:
    enum class Tone { Error, Warning };

    virtual ~Desktop() = default;
    // The chosen files' full paths (one or more; one folder for
    // FileKind::Folder), or none when cancelled.
    virtual QStringList OpenFiles(QWidget* parent, const QString& title, FileKind kind, const QString& folder) = 0;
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

// The real desktop: the platform's file dialog where there is one (Qt's
// own elsewhere), Qt's message boxes, the notification service on the
// session bus, and the end of the application's event loop. It keeps no
// settings on disk: see the constructor.
class SystemDesktop : public Desktop {
public:
    SystemDesktop();
    QStringList OpenFiles(QWidget* parent, const QString& title, FileKind kind, const QString& folder) override;
    void ShowMessage(QWidget* parent, const QString& title, const QString& text, Tone tone,
                     const QString& details = {}) override;
    bool Ask(QWidget* parent, const QString& title, const QString& text) override;
    void EndProgram() override;
    void Notify(const QString& title, const QString& body) override;
};

// Sets a file dialog's mode and filter for `kind`. A platform dialog filters
// encrypted files by their file type, whose name pattern matches in any
// letter case; Qt's own dialog by the name filter "Encrypted Files (*.vlt)",
// which it too matches in any letter case.
void SetFileFilter(QFileDialog& dialog, FileKind kind);

}  // namespace coffrix
