#include "ui/OpenScrn.h"

#include "jobs/JobSeeds.h"
#include "jobs/VltFormat.h"
#include "ui/DelayForm.h"
#include "ui/FileNames.h"
#include "ui/Help.h"
#include "ui/JobRunner.h"
#include "ui/JobText.h"
#include "ui/PasswordRule.h"
#include "ui/Validation.h"
#include "ui/WindowKit.h"

#include <QAccessible>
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

#include <algorithm>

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

    // How the last jobs went, below the buttons: the window is one line
    // taller than the buttons need.
    newsLine_ = new QLabel(this);
    newsLine_->setObjectName(QStringLiteral("JobNews"));
    newsLine_->setGeometry(TwipsRect(240, 2640, 4215, 255));
    newsLine_->setTextFormat(Qt::PlainText);
    newsLine_->hide();

    okButton_->setFocus();
    setAcceptDrops(true);
    lastFolder_ = QDir::homePath();
    FixAndCentre(this, 4680, 3000);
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

void OpenScrn::ShowNews(const std::function<QString(int nameLength)>& line)
{
    // Long names are cut in the middle, shorter and shorter, until the line
    // fits; the whole of it is what a screen reader reads.
    QString shown;
    for (int length = kShownNameLength; length >= 8; length -= 4) {
        shown = line(length);
        if (newsLine_->fontMetrics().horizontalAdvance(shown) <= newsLine_->width())
            break;
    }
    newsLine_->setText(shown);
    newsLine_->setAccessibleName(line(0));
    newsLine_->show();
    // Read out as it appears, as a screen reader reads an alert.
    QAccessibleEvent changed(newsLine_, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&changed);
    QAccessibleEvent alert(newsLine_, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

void OpenScrn::ClearNews()
{
    newsLine_->clear();
    newsLine_->setAccessibleName({});
    newsLine_->hide();
}

void OpenScrn::SelectMode(JobMode mode)
{
    (mode == JobMode::Encrypt ? encryptOption_ : decryptOption_)->setChecked(true);
}

void OpenScrn::OkClicked()
{
    ClearNews();
    MakeJobSeeds(seeds_, random_, loadTimer_, SystemSeedSources());
    seedsFresh_ = true;
    const JobMode mode = encryptOption_->isChecked() ? JobMode::Encrypt : JobMode::Decrypt;
    if (mode == JobMode::Encrypt) {
        dialogTitle_ = QStringLiteral("Select The File To Encrypt");
        dialogKind_ = FileKind::Any;
    } else {
        dialogTitle_ = QStringLiteral("Select The File To Decrypt");
        dialogKind_ = FileKind::Encrypted;
    }
    RunFileJob(mode);
}

void OpenScrn::OpenFiles(const std::vector<QByteArray>& paths, std::optional<JobMode> mode)
{
    ClearNews();
    MakeJobSeeds(seeds_, random_, loadTimer_, SystemSeedSources());
    seedsFresh_ = true;
    // Without a mode each name says its own: the files to encrypt first,
    // then those to decrypt, each group with a password of its own.
    std::vector<QByteArray> toEncrypt, toDecrypt;
    for (const QByteArray& path : paths) {
        const JobMode own = mode ? *mode : HasVltEnding(path) ? JobMode::Decrypt : JobMode::Encrypt;
        (own == JobMode::Encrypt ? toEncrypt : toDecrypt).push_back(path);
    }
    for (const auto& [own, group] : {std::pair{JobMode::Encrypt, &toEncrypt}, std::pair{JobMode::Decrypt, &toDecrypt}}) {
        if (group->empty() || ending_)
            continue;
        SelectMode(own);
        selectedPath_ = ShownPath(group->front());
        RunFiles(own, *group);
    }
    if (ending_)
        return;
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
    // The jobs run once the drop is over, so that the program it came from
    // is not kept waiting for them.
    QTimer::singleShot(0, this, [this, urls] {
        std::vector<QByteArray> paths;
        for (const QUrl& url : urls) {
            if (!url.isLocalFile()) {
                Report(OneLocalFileMessage(), url.toDisplayString());
                return;
            }
            const QString chosen = url.toLocalFile();
            const std::optional<QByteArray> path = ChosenFileBytes(chosen);
            if (!path) {
                Report(NameNotTextMessage(ElideMiddle(QFileInfo(chosen).fileName(), kShownNameLength)), chosen);
                return;
            }
            paths.push_back(*path);
        }
        if (!paths.empty())
            OpenFiles(paths);
    });
}

void OpenScrn::HelpClicked()
{
    ClearNews();
    Help help(this);
    help.exec();
}

void OpenScrn::RunFileJob(JobMode mode)
{
    const QStringList chosen = desktop_.OpenFiles(this, dialogTitle_, dialogKind_, lastFolder_);
    selectedPath_ = chosen.value(0);
    std::vector<QByteArray> paths;
    for (const QString& name : chosen) {
        const std::optional<QByteArray> path = ChosenFileBytes(name);
        if (!path) {
            Report(NameNotTextMessage(ElideMiddle(QFileInfo(name).fileName(), kShownNameLength)), name);
            paths.clear();
            break;
        }
        paths.push_back(*path);
    }
    if (!paths.empty())
        RunFiles(mode, paths);
    if (ending_)
        return;
    show();
    FocusAsByKeyboard(okButton_);
}

std::optional<JobPassword> OpenScrn::AskPassword(JobMode mode, const std::vector<FileFormat>& formats)
{
    if (!validation_)
        validation_ = std::make_unique<Validation>(random_);
    for (;;) {
        if (!validation_->Ask(formats, Validation::Entry::First, UseFor(mode)))
            return std::nullopt;
        std::optional<JobPassword> first = validation_->TakePassword();
        if (mode == JobMode::Decrypt)
            return first;
        // A classic file gives its password away: said before it is
        // confirmed, and No abandons the job.
        const bool classic = std::any_of(formats.begin(), formats.end(), [](FileFormat f) { return TraitsOf(f).weak; });
        if (classic && !desktop_.Ask(nullptr, QStringLiteral("Coffrix"), ClassicPasswordQuestion()))
            return std::nullopt;
        // One typing error would make the new file impossible to open: the
        // password is typed twice, and the two must be the same.
        if (!validation_->Ask(formats, Validation::Entry::Confirmation))
            return std::nullopt;
        const std::optional<JobPassword> again = validation_->TakePassword();
        if (first && again && first->SameAs(*again))
            return first;
        desktop_.ShowMessage(nullptr, QStringLiteral("Coffrix"), PasswordsDifferMessage(), Desktop::Tone::Warning);
    }
}

std::vector<OpenScrn::Planned> OpenScrn::LookAt(JobMode mode, const std::vector<QByteArray>& paths)
{
    // What would stop a job at once is said before the password is asked
    // for. Every plan but the first lets go of its descriptors until its
    // turn: a batch of thousands of files would need thousands of them.
    std::vector<Planned> looked;
    looked.reserve(paths.size());
    for (const QByteArray& path : paths) {
        looked.push_back({JobPlan(mode, path), false, std::nullopt});
        if (looked.size() > 1)
            looked.back().plan.Release();
    }
    std::vector<JobPlan*> all;
    for (Planned& p : looked)
        all.push_back(&p.plan);
    LookAtRun(all);

    std::vector<Planned> planned;
    QStringList refusals;
    QString details;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const QByteArray& path = paths[i];
        Planned& next = looked[i];
        // The dialog starts in the folder of the last file worked on.
        lastFolder_ = QFileInfo(ShownPath(path)).absolutePath();
        // A key that costs more than a reader spends by default is spent
        // only when the user says so, for this file alone; the job checks
        // the memory for it then.
        if (next.plan.Look().status == JobStatus::CostTooHigh) {
            const QString name = ElideMiddle(QFileInfo(ShownPath(path)).fileName(), kShownNameLength);
            if (!desktop_.Ask(this, QStringLiteral("Coffrix"), CostQuestion(name, next.plan.Look().cost)))
                continue;
            next.mostCost = next.plan.Look().cost;
        } else if (next.plan.Refused()) {
            const JobOutcome& refusal = next.plan.Look();
            refusals << OutcomeMessage(refusal, kShownNameLength);
            details += ShownPath(refusal.path.isEmpty() ? path : refusal.path) + QLatin1Char('\n');
            continue;
        }
        const QString name = ElideMiddle(QFileInfo(ShownPath(path)).fileName(), kShownNameLength);
        if (mode == JobMode::Encrypt && HasVltEnding(path)
            && !desktop_.Ask(this, QStringLiteral("Coffrix"), EncryptAgainQuestion(name)))
            continue;
        // A file of the output's name is replaced only when the user says
        // so, and before the password is asked for.
        if (next.plan.OutputExists()) {
            const QString output = ElideMiddle(QFileInfo(ShownPath(next.plan.Look().output)).fileName(), kShownNameLength);
            if (!desktop_.Ask(this, QStringLiteral("Coffrix"), ReplaceQuestion(output)))
                continue;
            next.replace = true;
        }
        planned.push_back(std::move(next));
    }
    if (!refusals.isEmpty())
        Report(paths.size() == 1 ? refusals.front() : FailuresMessage(refusals, static_cast<int>(paths.size())),
               details.trimmed());
    return planned;
}

void OpenScrn::RunFiles(JobMode mode, const std::vector<QByteArray>& paths)
{
    std::vector<Planned> planned = LookAt(mode, paths);
    if (planned.empty())
        return;
    std::vector<FileFormat> formats;
    for (const Planned& p : planned)
        formats.push_back(mode == JobMode::Encrypt ? (classicOption_->isChecked() ? FileFormat::Classic
                                                                                   : FileFormat::Strong)
                                                   : p.plan.Look().format);
    // One password for both formats opens the strong files to whoever
    // finds it in a classic one: asked once, before the password.
    const auto classic = std::count_if(formats.begin(), formats.end(), [](FileFormat f) { return TraitsOf(f).weak; });
    const auto strong = static_cast<std::ptrdiff_t>(formats.size()) - classic;
    if (classic > 0 && strong > 0
        && !desktop_.Ask(this, QStringLiteral("Coffrix"),
                         MixedFormatsQuestion(static_cast<int>(classic), static_cast<int>(strong)))) {
        selectedPath_.clear();
        return;
    }
    hide();
    std::optional<JobPassword> password = AskPassword(mode, formats);
    if (!password) {
        selectedPath_.clear();
        return;
    }
    password->SetUses(static_cast<int>(planned.size()));
    RunPlanned(mode, planned, *password);
}

void OpenScrn::RunPlanned(JobMode mode, std::vector<Planned>& planned, JobPassword& password)
{
    const bool encrypt = mode == JobMode::Encrypt;
    const int total = static_cast<int>(planned.size());
    QElapsedTimer took;
    took.start();
    DelayForm delay;
    bool cancelled = false;
    int done = 0;
    QStringList failures;
    QString details;
    JobOutcome last;
    RunOutputs made;
    for (int i = 0; i < total && !cancelled; ++i) {
        const QString counter = BatchCaptionSuffix(i, total);
        last = RunJob(delay, mode, planned[static_cast<std::size_t>(i)], password, counter, made);
        switch (last.status) {
        case JobStatus::Success:
            ++done;
            continue;
        case JobStatus::Cancelled:
            cancelled = true;
            continue;
        case JobStatus::WrongPassword:
            // The first file's check decides the password: a wrong one ends
            // the program, before any file is touched.
            if (done == 0 && failures.isEmpty()) {
                delay.hide();
                desktop_.ShowMessage(nullptr, InvalidPasswordTitle(), InvalidPasswordMessage(), Desktop::Tone::Error);
                EndProgram();
                return;
            }
            break;
        default:
            break;
        }
        failures << OutcomeMessage(last, kShownNameLength);
        details += ShownPath(last.path.isEmpty() ? last.chosen : last.path) + QLatin1Char('\n');
    }
    delay.hide();
    if (done > 0) {
        ShowNews([&](int length) { return total == 1 ? SuccessLine(last, length) : BatchLine(encrypt, done, total); });
        // Someone who turned to other work during a long job hears that it
        // is done.
        if (took.elapsed() > notifyAfter_.count() && !QApplication::activeWindow())
            desktop_.Notify(QStringLiteral("Coffrix"), newsLine_->accessibleName());
    }
    if (!failures.isEmpty())
        Report(total == 1 ? failures.front() : FailuresMessage(failures, total), details.trimmed());
}

JobOutcome OpenScrn::RunJob(DelayForm& delay, JobMode mode, Planned& planned, JobPassword& password,
                            const QString& counter, RunOutputs& made)
{
    const bool encrypt = mode == JobMode::Encrypt;
    JobOptions options = jobOptions_;
    options.replace = planned.replace;
    options.run = &made;
    if (planned.mostCost)
        options.mostCost = *planned.mostCost;
    options.format = classicOption_->isChecked() ? FileFormat::Classic : FileFormat::Strong;
    const FileFormat format = encrypt ? options.format : planned.plan.Look().format;
    // Fresh seeds for every file: those drawn by Ok serve the first.
    if (!std::exchange(seedsFresh_, false))
        MakeJobSeeds(seeds_, random_, loadTimer_, SystemSeedSources());
    delay.ShowStage(StageCaption(FirstStage(mode, format)) + counter, 0);
    delay.show();
    JobRunner runner;
    const QMetaObject::Connection stop =
        connect(&delay, &DelayForm::cancelRequested, &runner, &JobRunner::RequestStop);
    const auto work = [this, encrypt, &planned, &password, &options](const ProgressFn& progress,
                                                                     std::stop_token token) {
        options.stop = token;
        return encrypt ? EncryptFile(planned.plan, password, seeds_, random_, progress, options)
                       : DecryptFile(planned.plan, password, random_, progress, options);
    };
    JobOutcome outcome = runner.Run(
        work, [&delay, &counter](JobStage stage, int percent) { delay.ShowStage(StageCaption(stage) + counter, percent); });
    disconnect(stop);
    return outcome;
}

void OpenScrn::Report(const QString& text, const QString& details)
{
    desktop_.ShowMessage(nullptr, QStringLiteral("Coffrix"), text, Desktop::Tone::Warning, details);
}

}  // namespace coffrix
