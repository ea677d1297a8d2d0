#include "ui/OpenScrn.h"

#include "jobs/JobSeeds.h"
#include "jobs/VltFormat.h"
#include "ui/FileNames.h"
#include "ui/Help.h"
#include "ui/JobText.h"
#include "ui/Validation.h"
#include "ui/WindowKit.h"

#include <QAccessible>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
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

    MakeControls();

    for (QPushButton* button : {okButton_, exitButton_, helpButton_})
        PressOnEnter(button);
    // Tab goes as the eye reads: the options, then the buttons from left
    // to right. Ok keeps the focus the window opens with.
    setTabOrder(encryptOption_, decryptOption_);
    setTabOrder(decryptOption_, folderOption_);
    setTabOrder(folderOption_, classicOption_);
    setTabOrder(classicOption_, helpButton_);
    setTabOrder(helpButton_, okButton_);
    setTabOrder(okButton_, exitButton_);

    connect(okButton_, &QPushButton::clicked, this, &OpenScrn::OkClicked);
    connect(exitButton_, &QPushButton::clicked, this, &OpenScrn::EndProgram);
    connect(helpButton_, &QPushButton::clicked, this, &OpenScrn::HelpClicked);

    // How the last jobs went, below the buttons: the window is one line
    // taller than the buttons need.
    newsLine_ = new QLabel(this);
    newsLine_->setObjectName(QStringLiteral("JobNews"));
    newsLine_->setGeometry(TwipsRect(240, 3000, 4215, 255));
    newsLine_->setTextFormat(Qt::PlainText);
    newsLine_->setAccessibleDescription(QStringLiteral("How the last job went"));
    newsLine_->hide();

    okButton_->setFocus();
    setAcceptDrops(true);
    lastFolder_ = QDir::homePath();
    FixAndCentre(this, 4680, 3360);
}

OpenScrn::~OpenScrn() = default;

// The controls, in the order they are drawn in.
void OpenScrn::MakeControls()
{
    // The frame is created first so that the option buttons, which belong
    // to the window and not to the frame, are drawn in front of it.
    optionsFrame_ = new QGroupBox(QStringLiteral("CoffrixOptions"), this);
    optionsFrame_->setObjectName(QStringLiteral("Frame1"));
    // The frame, the buttons and the window are a folder option taller
    // than the two options of files need.
    optionsFrame_->setGeometry(TwipsRect(120, 240, 4455, 2175));

    picture_ = new QLabel(optionsFrame_);
    picture_->setObjectName(QStringLiteral("Picture1"));
    picture_->setGeometry(TwipsRect(2760, 120, 1455, 1575));
    picture_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    picture_->setPixmap(LoadPicture(QStringLiteral(":/main.jpg")));
    picture_->setAccessibleName(QStringLiteral("Coffrix emblem"));
    picture_->setAccessibleDescription(QStringLiteral("A padlock over a page"));

    okButton_ = new QPushButton(QStringLiteral("Ok"), this);
    okButton_->setObjectName(QStringLiteral("CmdOK"));
    okButton_->setGeometry(TwipsRect(1800, 2520, 1215, 375));

    encryptOption_ = new QRadioButton(QStringLiteral("Encrypt a File"), this);
    encryptOption_->setObjectName(QStringLiteral("Encryption"));
    encryptOption_->setGeometry(TwipsRect(600, 720, 1695, 375));
    encryptOption_->setChecked(true);

    decryptOption_ = new QRadioButton(QStringLiteral("Decrypt a File"), this);
    decryptOption_->setObjectName(QStringLiteral("Option2"));
    decryptOption_->setGeometry(TwipsRect(600, 1200, 1815, 255));

    folderOption_ = new QRadioButton(QStringLiteral("Encrypt a Folder"), this);
    folderOption_->setObjectName(QStringLiteral("FolderEncryption"));
    folderOption_->setGeometry(TwipsRect(600, 1560, 1815, 255));
    folderOption_->setAccessibleDescription(
        QStringLiteral("Encrypts a folder and everything in it into one file; names and sizes are hidden too."));

    // New files are strong; this writes the older format instead, for
    // programs that read only that. It belongs to the encryption of a
    // file alone: folders are written in the strong format only.
    classicOption_ = new QCheckBox(QStringLiteral("Compatible with\nCoffrix 6 (weaker)"), this);
    classicOption_->setObjectName(QStringLiteral("ClassicFormat"));
    classicOption_->setGeometry(TwipsRect(600, 1860, 2220, 480));
    classicOption_->setAccessibleName(QStringLiteral("Compatible with Coffrix 6 (weaker)"));
    const QString classicWhy =
        QStringLiteral("Encrypts in the format of Coffrix 6, which other programs may read. Its password can "
                       "be found from the file alone: use it only where a program needs it.");
    classicOption_->setAccessibleDescription(classicWhy);
    classicOption_->setToolTip(classicWhy);
    connect(encryptOption_, &QRadioButton::toggled, classicOption_, &QCheckBox::setEnabled);

    exitButton_ = new QPushButton(QStringLiteral("Exit"), this);
    exitButton_->setObjectName(QStringLiteral("CmdQuit"));
    exitButton_->setGeometry(TwipsRect(3240, 2520, 1215, 375));

    helpButton_ = new QPushButton(QStringLiteral("Help"), this);
    helpButton_->setObjectName(QStringLiteral("Command3"));
    helpButton_->setGeometry(TwipsRect(240, 2520, 1215, 375));
}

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

void OpenScrn::TellNews(const std::vector<RunNews>& runs)
{
    if (runs.empty())
        return;
    // Several runs (files to encrypt and files to decrypt, given together)
    // share the line, each with its sentence, or its shorter one where the
    // sentences do not fit.
    const auto joined = [&runs](NamingLine RunNews::*form) -> NamingLine {
        return [&runs, form](int length) {
            QStringList said;
            for (const RunNews& run : runs)
                said << (run.*form)(length);
            return said.join(QLatin1Char(' '));
        };
    };
    if (runs.size() == 1)
        ShowNews({runs.front().line});
    else
        ShowNews({joined(&RunNews::line), joined(&RunNews::brief)});
    // Someone who turned to other work during a long job hears that it is
    // done.
    qint64 took = 0;
    for (const RunNews& run : runs)
        took += run.tookMs;
    if (took > notifyAfter_.count() && !QApplication::activeWindow())
        desktop_.Notify(QStringLiteral("Coffrix"), newsLine_->accessibleName());
}

void OpenScrn::ShowNews(const std::vector<NamingLine>& forms)
{
    // Long names are cut in the middle, shorter and shorter, until the line
    // fits, and a line that still does not is cut in its own middle; the
    // whole of it is in the tooltip and is what a screen reader reads.
    const QString whole = forms.front()(0);
    newsLine_->setText(FitLine(newsLine_->fontMetrics(), newsLine_->width(), forms));
    newsLine_->setToolTip(whole);
    newsLine_->setAccessibleName(whole);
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
    newsLine_->setToolTip({});
    newsLine_->setAccessibleName({});
    newsLine_->hide();
}

void OpenScrn::SelectMode(JobMode mode)
{
    // Both encryption options stand for encryption: a folder chosen stays so.
    if (mode == JobMode::Encrypt && folderOption_->isChecked())
        return;
    (mode == JobMode::Encrypt ? encryptOption_ : decryptOption_)->setChecked(true);
}

void OpenScrn::OkClicked()
{
    ClearNews();
    MakeJobSeeds(seeds_, random_, loadTimer_, SystemSeedSources());
    seedsFresh_ = true;
    const JobMode mode = decryptOption_->isChecked() ? JobMode::Decrypt : JobMode::Encrypt;
    if (folderOption_->isChecked()) {
        dialogTitle_ = QStringLiteral("Select The Folder To Encrypt");
        dialogKind_ = FileKind::Folder;
    } else if (mode == JobMode::Encrypt) {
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
    // then those to decrypt, each group with a password of its own. A job
    // cancelled stops those not yet started, of either group; a password
    // cancelled leaves out its group alone, since its dialog named it.
    std::vector<QByteArray> toEncrypt, toDecrypt;
    for (const QByteArray& path : paths) {
        const JobMode own = mode ? *mode : HasVltEnding(path) ? JobMode::Decrypt : JobMode::Encrypt;
        (own == JobMode::Encrypt ? toEncrypt : toDecrypt).push_back(path);
    }
    std::vector<RunNews> news;
    for (const auto& [own, group] : {std::pair{JobMode::Encrypt, &toEncrypt}, std::pair{JobMode::Decrypt, &toDecrypt}}) {
        if (group->empty() || ending_ || (!news.empty() && news.back().cancelled))
            continue;
        SelectMode(own);
        if (std::optional<RunNews> said = RunFiles(own, *group))
            news.push_back(std::move(*said));
    }
    if (ending_)
        return;
    TellNews(news);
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
    std::optional<RunNews> news = paths.empty() ? std::nullopt : RunFiles(mode, paths);
    if (ending_)
        return;
    if (news)
        TellNews({std::move(*news)});
    show();
    FocusAsByKeyboard(okButton_);
}

}  // namespace coffrix
