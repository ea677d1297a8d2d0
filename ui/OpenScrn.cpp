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

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>

namespace coffrix {

OpenScrn::OpenScrn(CipherState& state, Random& random, Desktop& desktop, QWidget* parent)
    : QWidget(parent, FixedTitledWindow()), state_(state), random_(random), desktop_(desktop),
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
    Frame1 = new QGroupBox(QStringLiteral("CoffrixOptions"), this);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    Frame1->setGeometry(TwipsRect(120, 240, 4455, 1815));

    Picture1 = new QLabel(Frame1);
    Picture1->setObjectName(QStringLiteral("Picture1"));
    Picture1->setGeometry(TwipsRect(2760, 120, 1455, 1575));
    Picture1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Picture1->setPixmap(LoadPicture(QStringLiteral(":/main.jpg")));
    Picture1->setAccessibleName(QStringLiteral("Coffrix emblem"));
    Picture1->setAccessibleDescription(QStringLiteral("A padlock over a page"));

    CmdOK = new QPushButton(QStringLiteral("Ok"), this);
    CmdOK->setObjectName(QStringLiteral("CmdOK"));
    CmdOK->setGeometry(TwipsRect(1800, 2160, 1215, 375));

    Encryption = new QRadioButton(QStringLiteral("Encrypt a File"), this);
    Encryption->setObjectName(QStringLiteral("Encryption"));
    Encryption->setGeometry(TwipsRect(600, 720, 1695, 375));
    Encryption->setChecked(true);

    Option2 = new QRadioButton(QStringLiteral("Decrypt a File"), this);
    Option2->setObjectName(QStringLiteral("Option2"));
    Option2->setGeometry(TwipsRect(600, 1200, 1815, 255));

    CmdQuit = new QPushButton(QStringLiteral("Exit"), this);
    CmdQuit->setObjectName(QStringLiteral("CmdQuit"));
    CmdQuit->setGeometry(TwipsRect(3240, 2160, 1215, 375));

    Command3 = new QPushButton(QStringLiteral("Help"), this);
    Command3->setObjectName(QStringLiteral("Command3"));
    Command3->setGeometry(TwipsRect(240, 2160, 1215, 375));

    for (QPushButton* button : {CmdOK, CmdQuit, Command3})
        PressOnEnter(button);
    setTabOrder(CmdOK, Encryption);
    setTabOrder(Encryption, Option2);
    setTabOrder(Option2, CmdQuit);
    setTabOrder(CmdQuit, Command3);

    connect(CmdOK, &QPushButton::clicked, this, &OpenScrn::OkClicked);
    connect(CmdQuit, &QPushButton::clicked, this, &OpenScrn::EndProgram);
    connect(Command3, &QPushButton::clicked, this, &OpenScrn::HelpClicked);

    CmdOK->setFocus();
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
    MakeJobSeeds(state_, random_, loadTimer_, SystemSeedSources());
    const JobMode mode = Encryption->isChecked() ? EncryptMode : DecryptMode;
    if (mode == EncryptMode) {
        dialogTitle_ = QStringLiteral("Select The File To Encrypt");
        dialogFilter_ = QStringLiteral("All Files (*)");
    } else {
        dialogTitle_ = QStringLiteral("Select The File To Decrypt");
        dialogFilter_ = QStringLiteral("Encrypted Files (*.[vV][lL][tT])");
    }
    RunFileJob(mode);
}

void OpenScrn::HelpClicked()
{
    Help help(this);
    help.exec();
}

void OpenScrn::RunFileJob(JobMode mode)
{
    const QString chosen = desktop_.OpenFile(this, dialogTitle_, dialogFilter_, QDir::homePath());
    state_.SelectedPath = chosen.toStdString();
    if (!chosen.isEmpty()) {
        if (const std::optional<QByteArray> path = ChosenFileBytes(chosen)) {
            RunJobFor(mode, *path);
        } else {
            Report(QStringLiteral("The name of %1 is not valid text, so Coffrix cannot be sure which file it "
                                  "is. Rename it and try again; nothing was changed.")
                       .arg(ElideMiddle(QFileInfo(chosen).fileName(), kShownNameLength)),
                   chosen);
        }
    }
    show();
    FocusAsByKeyboard(CmdOK);
}

void OpenScrn::RunJobFor(JobMode mode, const QByteArray& path)
{
    // A file of the output's name is replaced only when the user says so,
    // and before the password is asked for.
    JobOptions options;
    const QByteArray output = mode == EncryptMode ? EncryptedName(path) : RestoredName(path);
    if (!output.isEmpty() && InspectOutput(output) == OutputState::File) {
        const QString name = ShownPath(output.mid(output.lastIndexOf('/') + 1));
        if (!desktop_.Ask(this, QStringLiteral("Coffrix"),
                          QStringLiteral("%1 already exists in this folder. Replace it?")
                              .arg(ElideMiddle(name, kShownNameLength))))
            return;
        options.replace = true;
    }
    hide();
    if (!validation_)
        validation_ = std::make_unique<Validation>(state_, random_);
    validation_->Ask();
    if (state_.SelectedPath.empty())
        return;

    JobOutcome outcome = RunJob(mode, path, options);
    if (outcome.chosen.isEmpty())
        outcome.chosen = path;
    switch (outcome.status) {
    case JobStatus::Success:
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

JobOutcome OpenScrn::RunJob(JobMode mode, const QByteArray& path, JobOptions options)
{
    DelayForm delay;
    delay.ShowStage(StageCaption(mode == EncryptMode ? JobStage::Compressing : JobStage::Decrypting), 0);
    delay.show();
    JobRunner runner;
    connect(&delay, &DelayForm::cancelRequested, &runner, &JobRunner::RequestStop);
    const auto work = [this, mode, &path, &options](const ProgressFn& progress, std::stop_token stop) {
        options.stop = stop;
        return mode == EncryptMode ? EncryptFile(path, state_, random_, progress, options)
                                   : DecryptFile(path, state_, random_, progress, options);
    };
    return runner.Run(work, [&delay](JobStage stage, int percent) { delay.ShowStage(StageCaption(stage), percent); });
}

void OpenScrn::Report(const QString& text, const QString& details)
{
    desktop_.ShowMessage(nullptr, QStringLiteral("Coffrix"), text, Desktop::Tone::Warning, details);
}

}  // namespace coffrix
