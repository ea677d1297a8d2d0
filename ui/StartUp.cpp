#include "ui/StartUp.h"

#include "ui/OpenScrn.h"
#include "ui/frmSplash.h"

#include <QTimer>

namespace coffrix {

StartUp::StartUp(Random& random, Desktop& desktop, WindowFiles files)
    : random_(random), desktop_(desktop), files_(std::move(files))
{
    if (!files_.paths.empty()) {
        // The files' jobs begin once the event loop runs, as a key press
        // would have begun them.
        QTimer::singleShot(0, this, &StartUp::ShowMain);
        return;
    }
    splash_ = std::make_unique<frmSplash>();
    connect(splash_.get(), &frmSplash::continued, this, &StartUp::ShowMain);
    splash_->show();
    splash_->activateWindow();
    splash_->setFocus();
}

StartUp::~StartUp() = default;

void StartUp::ShowMain()
{
    if (main_)
        return;
    main_ = std::make_unique<OpenScrn>(random_, desktop_);
    if (!files_.paths.empty())
        main_->OpenFiles(files_.paths, files_.mode);
    else
        main_->show();
    if (splash_)
        splash_->hide();
}

}  // namespace coffrix
