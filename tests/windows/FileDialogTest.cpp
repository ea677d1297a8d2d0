// The file dialog as the desktop stand-in does not replace it: Qt's own,
// with the filter for encrypted files, leaving no trace of where it went.
#include "tests/windows/WindowTestBase.h"

#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QSignalSpy>

using namespace coffrix;
using namespace coffrix::test;

namespace {

// Qt's own dialog for choosing a file to decrypt, opened on `folder`.
std::unique_ptr<QFileDialog> DecryptDialog(const QString& folder)
{
    auto dialog = std::make_unique<QFileDialog>(nullptr, "Select The File To Decrypt", folder);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    SetFileFilter(*dialog, FileKind::Encrypted);
    return dialog;
}

}  // namespace

TEST(FileDialog, QtsOwnListsEncryptedFilesInAnyLetterCase)
{
    Folder folder;
    for (const char* name : {"a.vlt", "B.VLT", "c.Vlt", "d.txt", "e.vlt.txt", "vlt"})
        folder.Write(name, "x");
    SystemDesktop desktop;
    const auto dialog = DecryptDialog(folder.Path(""));
    EXPECT_EQ(dialog->nameFilters(), QStringList{"Encrypted Files (*.vlt)"});
    auto* model = dialog->findChild<QFileSystemModel*>();
    ASSERT_NE(model, nullptr);
    QSignalSpy loaded(model, &QFileSystemModel::directoryLoaded);
    dialog->show();
    ASSERT_TRUE(loaded.count() > 0 || loaded.wait(5000));
    QStringList listed;
    const QModelIndex root = model->index(folder.Path(""));
    for (int row = 0; row < model->rowCount(root); ++row) {
        const QModelIndex index = model->index(row, 0, root);
        // A file the filter turns away is hidden, or shown disabled.
        if (!model->isDir(index) && (model->flags(index) & Qt::ItemIsEnabled))
            listed << model->fileName(index);
    }
    listed.sort();
    EXPECT_EQ(listed, (QStringList{"B.VLT", "a.vlt", "c.Vlt"}));
}

TEST(FileDialog, LeavesNoRecordOfTheFoldersVisited)
{
    // The test's own settings folder (see main) must stay empty.
    Folder folder;
    folder.Write("a.vlt", "x");
    SystemDesktop desktop;
    {
        const auto dialog = DecryptDialog(folder.Path(""));
        dialog->show();
        dialog->selectFile(folder.Path("a.vlt"));
        QMetaObject::invokeMethod(dialog.get(), "accept");
    }
    const QDir config(qEnvironmentVariable("XDG_CONFIG_HOME"));
    EXPECT_TRUE(config.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty())
        << config.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).join(' ').toStdString();
}
