// How the windows start. Alone, Coffrix shows its splash and waits for a
// key, which brings up the main window. Given files (Open with, a file
// manager's action, `coffrix FILE...`), it goes straight to their jobs,
// without the splash, and shows the main window once they are done.
#pragma once

#include "ui/CommandLine.h"

#include <QObject>

#include <memory>

namespace coffrix {

class Desktop;
class OpenScrn;
struct Random;
class frmSplash;

class StartUp : public QObject {
    Q_OBJECT
public:
    StartUp(Random& random, Desktop& desktop, WindowFiles files);
    ~StartUp() override;

    frmSplash* Splash() const { return splash_.get(); }
    // Nothing until the splash has gone, or the files' jobs have begun.
    OpenScrn* Main() const { return main_.get(); }

private:
    void ShowMain();

    Random& random_;
    Desktop& desktop_;
    WindowFiles files_;
    std::unique_ptr<frmSplash> splash_;
    std::unique_ptr<OpenScrn> main_;
};

}  // namespace coffrix
