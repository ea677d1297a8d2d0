#include "ui/OpenScrn.h"

#include "jobs/VltFormat.h"
#include "ui/DelayForm.h"
#include "ui/FileNames.h"
#include "ui/JobRunner.h"
#include "ui/JobText.h"
#include "ui/Help.h"
#include "jobs/JobSeeds.h"
#include "ui/Validation.h"
#include "ui/WindowKit.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <QGroupBox>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QCheckBox>

namespace coffrix {

OpenScrn::OpenScrn(Random& random, Desktop& desktop, QWidget* parent)
    : QWidget(parent, FixedTitledWindow()), random_(random), desktop_(desktop),
      loadTimer_(SystemClock())
{
    setObjectName(QStringLiteral("OpenScrn"));
    setWindowTitle(QStringLiteral("Coffrix"));
    ReportAsWindow(this);
    setFont(Verdana(8.25));
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);

    // The frame is created first so that the option buttons, which belong
    // to the window and not to the frame, are drawn in front of it.
    optionsFrame_ = new QGroupBox(QStringLiteral("CoffrixOptions"), this);
    optionsFrame_->setObjectName(QStringLiteral("Frame1"));
    optionsFrame_->setGeometry(TwipsRect(120, 240, 4455, 1815));

    picture_ = new QLabel(optionsFrame_);
    picture_->setObjectName(QStringLiteral("Picture1"));
    picture_->setGeometry(TwipsRect(2760, 120, 1455, 1575));
    picture_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    picture_->setPixmap(LoadPicture(QStringLiteral(":/main.jpg")));
    picture_->setAccessibleName(QStringLiteral("Coffrix emblem"));
    picture_->setAccessibleDescription(QStringLiteral("A padlock over a page"));

    okButton_ = new QPushButton(QStringLiteral("Ok"), this);
    okButton_->setObjectName(QStringLiteral("CmdOK"));
    okButton_->setGeometry(TwipsRect(1800, 2160, 1215, 375));

    encryptOption_ = new QRadioButton(QStringLiteral("Encrypt a File"), this);
    encryptOption_->setObjectName(QStringLiteral("Encryption"));
    encryptOption_->setGeometry(TwipsRect(600, 720, 1695, 375));
    encryptOption_->setChecked(true);

    decryptOption_ = new QRadioButton(QStringLiteral("Decrypt a File"), this);
    decryptOption_->setObjectName(QStringLiteral("Option2"));
    decryptOption_->setGeometry(TwipsRect(600, 1200, 1815, 255));

    // New files are strong; this writes the older format instead, for
    // programs that read only that. It belongs to encryption alone.
    classicOption_ = new QCheckBox(QStringLiteral("Compatible with\nCoffrix 6 (weaker)"), this);
    classicOption_->setObjectName(QStringLiteral("ClassicFormat"));
    classicOption_->setGeometry(TwipsRect(600, 1500, 2220, 480));
    classicOption_->setAccessibleName(QStringLiteral("Compatible with Coffrix 6 (weaker)"));
    classicOption_->setAccessibleDescription(
        QStringLiteral("Encrypts in the format of Coffrix 6, which other programs may read. Its password can "
                       "be found from the file alone: use it only where a program needs it."));
    connect(encryptOption_, &QRadioButton::toggled, classicOption_, &QCheckBox::setEnabled);

    exitButton_ = new QPushButton(QStringLiteral("Exit"), this);
    exitButton_->setObjectName(QStringLiteral("CmdQuit"));
    exitButton_->setGeometry(TwipsRect(3240, 2160, 1215, 375));

    helpButton_ = new QPushButton(QStringLiteral("Help"), this);
    helpButton_->setObjectName(QStringLiteral("Command3"));
    helpButton_->setGeometry(TwipsRect(240, 2160, 1215, 375));

    for (QPushButton* button : {okButton_, exitButton_, helpButton_})
        PressOnEnter(button);
    setTabOrder(okButton_, encryptOption_);
    setTabOrder(encryptOption_, decryptOption_);
    setTabOrder(decryptOption_, classicOption_);
    setTabOrder(classicOption_, exitButton_);
    setTabOrder(exitButton_, helpButton_);

    connect(okButton_, &QPushButton::clicked, this, &OpenScrn::OkClicked);
    connect(exitButton_, &QPushButton::clicked, this, &OpenScrn::EndProgram);
    connect(helpButton_, &QPushButton::clicked, this, &OpenScrn::HelpClicked);

    okButton_->setFocus();
    setAcceptDrops(true);
    lastFolder_ = QDir::homePath();
    FixAndCentre(this, 4680, 2715);
}

OpenScrn::~OpenScrn() = default;

void OpenScrn::closeEvent(QCloseEvent* event)
{
    // A close button drawn by the window manager means Exit. Once the
    // program is ending, the desktop closes every window, this one too.
    if (ending_) {
        event->accept();
        return;
    }
    event->ignore();
    EndProgram();
}

void OpenScrn::EndProgram()
{
    ending_ = true;
    desktop_.EndProgram();
}

void OpenScrn::OkClicked()
{
    MakeJobSeeds(seeds_, random_, loadTimer_, SystemSeedSources());
    const JobMode mode = encryptOption_->isChecked() ? EncryptMode : DecryptMode;
    if (mode == EncryptMode) {
        dialogTitle_ = QStringLiteral("Select The File To Encrypt");
        dialogKind_ = FileKind::Any;
    } else {
        dialogTitle_ = QStringLiteral("Select The File To Decrypt");
        dialogKind_ = FileKind::Encrypted;
    }
    RunFileJob(mode);
}

void OpenScrn::OpenFile(const QByteArray& path)
{
    MakeJobSeeds(seeds_, random_, loadTimer_, SystemSeedSources());
    const JobMode mode = HasVltEnding(path) ? DecryptMode : EncryptMode;
    (mode == EncryptMode ? encryptOption_ : decryptOption_)->setChecked(true);
    selectedPath_ = ShownPath(path);
    RunJobFor(mode, path);
    show();
    FocusAsByKeyboard(okButton_);
}

void OpenScrn::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void OpenScrn::dropEvent(QDropEvent* event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    event->acceptProposedAction();
    // The job runs once the drop is over, so that the program it came from
    // is not kept waiting for the whole job.
    QTimer::singleShot(0, this, [this, urls] {
        if (urls.size() != 1) {
            Report(QStringLiteral("Coffrix takes one file at a time: drop a single file on its window."), {});
            return;
        }
        if (!urls.front().isLocalFile()) {
            Report(QStringLiteral("Coffrix can only open files on this computer."), urls.front().toDisplayString());
            return;
        }
        const QString chosen = urls.front().toLocalFile();
        if (const std::optional<QByteArray> path = ChosenFileBytes(chosen))
            OpenFile(*path);
        else
            ReportNotText(chosen);
    });
}

void OpenScrn::HelpClicked()
{
    Help help(this);
    help.exec();
}

void OpenScrn::RunFileJob(JobMode mode)
{
    const QString chosen = desktop_.OpenFile(this, dialogTitle_, dialogKind_, lastFolder_);
    selectedPath_ = chosen;
    if (!chosen.isEmpty()) {
        lastFolder_ = QFileInfo(chosen).absolutePath();
        if (const std::optional<QByteArray> path = ChosenFileBytes(chosen))
            RunJobFor(mode, *path);
        else
            ReportNotText(chosen);
    }
    show();
    FocusAsByKeyboard(okButton_);
}

void OpenScrn::ReportNotText(const QString& chosen)
{
    Report(QStringLiteral("The name of %1 is not valid text, so Coffrix cannot be sure which file it "
                          "is. Rename it and try again; nothing was changed.")
               .arg(ElideMiddle(QFileInfo(chosen).fileName(), kShownNameLength)),
           chosen);
}

std::optional<JobPassword> OpenScrn::AskPassword(JobMode mode, FileFormat format)
{
    if (!validation_)
        validation_ = std::make_unique<Validation>(random_);
    for (;;) {
        if (!validation_->Ask(format))
            return std::nullopt;
        std::optional<JobPassword> first = validation_->TakePassword();
        if (mode == DecryptMode)
            return first;
        // One typing error would make the new file impossible to open: the
        // password is typed twice, and the two must be the same.
        if (!validation_->Ask(format, Validation::Entry::Confirmation))
            return std::nullopt;
        const std::optional<JobPassword> again = validation_->TakePassword();
        if (first && again && first->SameAs(*again))
            return first;
        desktop_.ShowMessage(nullptr, QStringLiteral("Coffrix"),
                             QStringLiteral("The two passwords differ. Please type the password again."),
                             Desktop::Tone::Warning);
    }
}

void OpenScrn::RunJobFor(JobMode mode, const QByteArray& path)
{
    // What would stop the job at once is said before the password is asked.
    const JobOutcome early = InspectChosen(path, mode == EncryptMode);
    if (!early.Succeeded()) {
        Report(OutcomeMessage(early, kShownNameLength), ShownPath(early.path.isEmpty() ? path : early.path));
        return;
    }
    // A file of the output's name is replaced only when the user says so,
    // and before the password is asked for.
    JobOptions options = jobOptions_;
    const QByteArray output = mode == EncryptMode ? EncryptedName(path) : RestoredName(path);
    if (!output.isEmpty() && InspectOutput(output) == OutputState::File) {
        const QString name = ShownPath(output.mid(output.lastIndexOf('/') + 1));
        if (!desktop_.Ask(this, QStringLiteral("Coffrix"),
                          QStringLiteral("%1 already exists in this folder. Replace it?")
                              .arg(ElideMiddle(name, kShownNameLength))))
            return;
        options.replace = true;
    }
    const FileFormat format = mode == DecryptMode ? early.format
        : classicOption_->isChecked()                ? FileFormat::Classic
                                                     : FileFormat::Strong;
    hide();
    std::optional<JobPassword> password = AskPassword(mode, format);
    if (!password) {
        selectedPath_.clear();
        return;
    }

    QElapsedTimer took;
    took.start();
    JobOutcome outcome = RunJob(mode, path, *password, options);
    password.reset();
    if (outcome.chosen.isEmpty())
        outcome.chosen = path;
    switch (outcome.status) {
    case JobStatus::Success:
        // Someone who turned to other work during a long job hears that it is done.
        if (took.elapsed() > notifyAfter_.count() && !QApplication::activeWindow())
            desktop_.Notify(QStringLiteral("Coffrix"), OutcomeMessage(outcome, kShownNameLength));
        return;
    case JobStatus::Cancelled:
        return;
    case JobStatus::WrongPassword:
        desktop_.ShowMessage(nullptr, QStringLiteral("Error"), QStringLiteral("*** Invalid Password ***"),
                             Desktop::Tone::Error);
        desktop_.EndProgram();
        return;
    default:
        Report(OutcomeMessage(outcome, kShownNameLength), ShownPath(outcome.path.isEmpty() ? path : outcome.path));
    }
}

JobOutcome OpenScrn::RunJob(JobMode mode, const QByteArray& path, JobPassword& password, JobOptions options)
{
    DelayForm delay;
    delay.ShowStage(StageCaption(FirstStage(mode == EncryptMode, password.Format())), 0);
    delay.show();
    JobRunner runner;
    connect(&delay, &DelayForm::cancelRequested, &runner, &JobRunner::RequestStop);
    const auto work = [this, mode, &path, &password, &options](const ProgressFn& progress, std::stop_token stop) {
        options.stop = stop;
        return mode == EncryptMode ? EncryptFile(path, password, seeds_, random_, progress, options)
                                   : DecryptFile(path, password, random_, progress, options);
    };
    return runner.Run(work, [&delay](JobStage stage, int percent) { delay.ShowStage(StageCaption(stage), percent); });
}

void OpenScrn::Report(const QString& text, const QString& details)
{
    desktop_.ShowMessage(nullptr, QStringLiteral("Coffrix"), text, Desktop::Tone::Warning, details);
}

}  // namespace coffrix
