// Coffrix: protects one file at a time with a password. Alone, the program
// starts with its splash window, and a key brings up the main window;
// given files, it goes straight to their jobs (ui/StartUp.h).
#include "cipher/CipherState.h"
#include "ui/CommandLine.h"
#include "ui/Desktop.h"
#include "ui/ProcessSetup.h"
#include "cipher/Random.h"
#include "ui/StartUp.h"

#include <QApplication>
#include <QFile>
#include <QIcon>

#include <cstdio>

int main(int argc, char* argv[])
{
    coffrix::SetUpProcess();
    // Options mean the command line, which needs no display.
    if (coffrix::WantsCommandLine(argc, argv)) {
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("coffrix"));
        QCoreApplication::setApplicationVersion(QStringLiteral(COFFRIX_VERSION));
        return coffrix::RunCommandLine(argc, argv, QStringLiteral(COFFRIX_VERSION));
    }
    if (!coffrix::HasDisplay()) {
        std::fputs("No display: use --encrypt or --decrypt (see coffrix --help).\n", stderr);
        return 1;
    }
    // `coffrix FILE...` (a double-click, "Open with", a file manager's
    // action) goes straight to the files' jobs, and then to the main
    // window. Taken before Qt reads the arguments, which would drop some of
    // them.
    const coffrix::WindowFiles files = coffrix::WindowArguments(argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Coffrix"));
    QApplication::setApplicationVersion(QStringLiteral(COFFRIX_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("coffrix"));
    QIcon icon;
    // The larger sizes serve high-density screens and task switchers.
    for (const int size : {16, 32, 64, 256}) {
        const QString picture = QStringLiteral(":/coffrix-%1.png").arg(size);
        if (QFile::exists(picture))
            icon.addFile(picture, QSize(size, size));
    }
    QApplication::setWindowIcon(icon);

    // One generator for the whole run.
    coffrix::Random random;
    coffrix::SystemDesktop desktop;

    coffrix::StartUp startUp(random, desktop, files);
    return QApplication::exec();
}
