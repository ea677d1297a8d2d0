#include "ui/Desktop.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

namespace coffrix {

QString SystemDesktop::OpenFile(QWidget* parent, const QString& title, const QString& filter, const QString& folder)
{
    // Qt's own dialog, so that the filter behaves the same on every
    // desktop (a .vlt in capitals is still a .vlt).
    return QFileDialog::getOpenFileName(parent, title, folder, filter, nullptr,
                                        QFileDialog::DontUseNativeDialog | QFileDialog::ReadOnly);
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

}  // namespace coffrix
