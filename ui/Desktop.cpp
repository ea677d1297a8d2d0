#include "ui/Desktop.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileDialog>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QSettings>
#include <QStringList>
#include <QVariantMap>

namespace coffrix {

bool HasDisplay()
{
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        if (!qEnvironmentVariableIsEmpty(name))
            return true;
    }
    return false;
}

SystemDesktop::SystemDesktop()
{
    // Qt's file dialog keeps its history and the last folder visited in
    // the user's settings. A list of where protected files live is not
    // something to leave on disk, and Coffrix has no settings of its own:
    // settings go to a place that can never be written.
    for (const auto format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, QStringLiteral("/dev/null/coffrix-keeps-no-settings"));
}

void SetFileFilter(QFileDialog& dialog, FileKind kind)
{
    switch (kind) {
    case FileKind::Any:
        dialog.setFileMode(QFileDialog::ExistingFiles);
        dialog.setNameFilter(QStringLiteral("All Files (*)"));
        return;
    case FileKind::Encrypted:
        dialog.setFileMode(QFileDialog::ExistingFiles);
        // The file type goes to a platform dialog; the name filter set
        // after it is what Qt's own dialog shows and matches.
        if (QMimeDatabase().mimeTypeForName(QString::fromLatin1(kVltMimeType)).isValid())
            dialog.setMimeTypeFilters({QString::fromLatin1(kVltMimeType)});
        dialog.setNameFilter(QStringLiteral("Encrypted Files (*.vlt)"));
        return;
    case FileKind::Folder:
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        return;
    }
}

QStringList SystemDesktop::OpenFiles(QWidget* parent, const QString& title, FileKind kind, const QString& folder)
{
    QFileDialog dialog(parent, title, folder);
    dialog.setOption(QFileDialog::ReadOnly);
    SetFileFilter(dialog, kind);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

void SystemDesktop::ShowMessage(QWidget* parent, const QString& title, const QString& text, Tone tone,
                                const QString& details)
{
    QMessageBox box(tone == Tone::Error ? QMessageBox::Critical : QMessageBox::Warning, title, text,
                    QMessageBox::Ok, parent);
    if (!details.isEmpty())
        box.setDetailedText(details);
    box.exec();
}

bool SystemDesktop::Ask(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void SystemDesktop::EndProgram()
{
    QApplication::closeAllWindows();
    QApplication::exit(0);
}

void SystemDesktop::Notify(const QString& title, const QString& body)
{
    // Qt's D-Bus needs the application object; without one it would only warn.
    if (!QCoreApplication::instance())
        return;
    // No session bus (a console, a service account): no one to tell.
    // Connecting, on the first call only, takes a moment on a working bus
    // and fails at once, quietly, where nothing listens.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // The desktop's notification service, by its well-known name; the bus
    // starts it on demand where it can.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // The desktop entry ties the notification to Coffrix's name and icon in
    // the desktop's lists and settings.
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("coffrix")}};
    call << QStringLiteral("Coffrix")  // app_name
         << 0u                         // replaces_id: a new notification
         << QStringLiteral("coffrix")  // app_icon, from the icon theme
         << title << body
         << QStringList()              // actions: none
         << hints
         << -1;                        // expire_timeout: the desktop's own
    // Sent without waiting for, or asking for, a reply: the window never
    // waits on the service, and a missing service is no error to anyone
    // (the bus's word that it is missing is dropped unread).
    bus.send(call);
}

}  // namespace coffrix
