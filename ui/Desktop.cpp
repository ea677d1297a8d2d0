#include "ui/Desktop.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QSettings>

namespace coffrix {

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
    if (kind == FileKind::Any) {
        dialog.setNameFilter(QStringLiteral("All Files (*)"));
        return;
    }
    // The file type goes to a platform dialog; the name filter set after it
    // is what Qt's own dialog shows and matches.
    if (QMimeDatabase().mimeTypeForName(QString::fromLatin1(kVltMimeType)).isValid())
        dialog.setMimeTypeFilters({QString::fromLatin1(kVltMimeType)});
    dialog.setNameFilter(QStringLiteral("Encrypted Files (*.vlt)"));
}

QString SystemDesktop::OpenFile(QWidget* parent, const QString& title, FileKind kind, const QString& folder)
{
    QFileDialog dialog(parent, title, folder);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::ReadOnly);
    SetFileFilter(dialog, kind);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles().value(0);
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

void SystemDesktop::Notify(const QString&, const QString&)
{
}

}  // namespace coffrix
