#include "ui/Validation.h"

#include "ui/PasswordBox.h"
#include "ui/PasswordRule.h"
#include "ui/WindowKit.h"

#include <QAccessible>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>


namespace coffrix {
namespace {

constexpr int kNoteMilliseconds = 4000;

QString Prompt(FileFormat format, Validation::Entry entry)
{
    if (entry == Validation::Entry::Confirmation)
        return QStringLiteral("Please enter the same password again to confirm:");
    return QStringLiteral("Please enter your password [%1 to %2 characters]:")
        .arg(kShortestPassword)
        .arg(LongestPassword(format));
}

}  // namespace

Validation::Validation(Random& random, QWidget* parent)
    : QDialog(parent, FixedTitledWindow()), random_(random)
{
    setObjectName(QStringLiteral("Validation"));
    setWindowTitle(QStringLiteral("Coffrix Password Validation"));
    setFont(Verdana(8.25));
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);

    passwordEdit_ = new PasswordBox(this);
    passwordEdit_->setObjectName(QStringLiteral("Text1"));
    passwordEdit_->setGeometry(TwipsRect(240, 480, 4215, 375));
    passwordEdit_->setFont(SansSerif(8.25));
    passwordEdit_->setStyleSheet(QStringLiteral("lineedit-password-character: 43"));  // "+"
    passwordEdit_->installEventFilter(this);

    promptLabel_ = new QLabel(Prompt(FileFormat::Strong, Entry::First), this);
    promptLabel_->setObjectName(QStringLiteral("Label1"));
    promptLabel_->setGeometry(TwipsRect(240, 120, 4455, 255));
    promptLabel_->setBuddy(passwordEdit_);
    passwordEdit_->setAccessibleName(promptLabel_->text());

    // Says for a few moments why a character was not taken.
    noteLabel_ = new QLabel(this);
    noteLabel_->setObjectName(QStringLiteral("RuleNote"));
    noteLabel_->setGeometry(TwipsRect(240, 870, 4215, 195));
    noteLabel_->setFont(Verdana(7));
    noteLabel_->hide();
    noteTimer_ = new QTimer(this);
    noteTimer_->setSingleShot(true);
    noteTimer_->setInterval(kNoteMilliseconds);
    connect(noteTimer_, &QTimer::timeout, noteLabel_, &QLabel::hide);
    connect(passwordEdit_, &PasswordBox::refused, this, [this](const QString& character) {
        ShowNote(QStringLiteral("%1 cannot be part of a password here.").arg(character));
    });

    okButton_ = new QPushButton(QStringLiteral("Ok"), this);
    okButton_->setObjectName(QStringLiteral("CmdOk"));
    okButton_->setGeometry(TwipsRect(2040, 1080, 1215, 375));
    okButton_->setEnabled(false);

    cancelButton_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancelButton_->setObjectName(QStringLiteral("CmdCancel"));
    cancelButton_->setGeometry(TwipsRect(3360, 1080, 1215, 375));

    for (QPushButton* button : {okButton_, cancelButton_}) {
        button->setAutoDefault(false);
        button->setDefault(false);
        PressOnEnter(button);
    }
    setTabOrder(passwordEdit_, okButton_);
    setTabOrder(okButton_, cancelButton_);

    // The box shows one mark per character.
    connect(passwordEdit_, &QLineEdit::textChanged, this,
            [this](const QString& marks) { okButton_->setEnabled(marks.size() > kShortestPassword - 1); });
    connect(okButton_, &QPushButton::clicked, this, &Validation::OkClicked);
    connect(cancelButton_, &QPushButton::clicked, this, &Validation::CancelClicked);

    FixAndCentre(this, 4680, 1605);
}

bool Validation::Ask(const std::vector<FileFormat>& formats, Entry entry, PasswordUse use)
{
    Prepare(formats, entry, use);
    return exec() == Accepted;
}

void Validation::Prepare(const std::vector<FileFormat>& formats, Entry entry, PasswordUse use)
{
    formats_ = formats;
    const FileFormat format = RuleFor(formats);
    setWindowTitle(entry == Entry::Confirmation ? QStringLiteral("Coffrix Password Confirmation")
                                                : QStringLiteral("Coffrix Password Validation"));
    promptLabel_->setText(Prompt(format, entry));
    passwordEdit_->setAccessibleName(promptLabel_->text());
    passwordEdit_->SetRule(format, use);
    if (entry == Entry::Confirmation)
        passwordEdit_->Wipe();
    okButton_->setEnabled(false);
    noteLabel_->hide();
    taken_.reset();
    passwordEdit_->setFocus();
}

std::optional<JobPassword> Validation::TakePassword()
{
    return std::exchange(taken_, std::nullopt);
}

void Validation::ShowNote(const QString& note)
{
    noteLabel_->setText(note);
    noteLabel_->show();
    noteTimer_->start();
    QAccessibleEvent announce(noteLabel_, QAccessible::Alert);
    QAccessible::updateAccessibility(&announce);
}

void Validation::OkClicked()
{
    QString problem;
    if (!passwordEdit_->Password(problem)) {
        // Only a password whose accents join up (NFC) into fewer than ten
        // characters gets here: the box counted them apart.
        ShowNote(problem.left(1).toUpper() + problem.mid(1) + QLatin1Char('.'));
        return;
    }
    // The box's rule, and for a batch of several formats the forms of the
    // others too where the password keeps their rules.
    std::optional<PasswordForms> forms = FormsFor(
        formats_, [&](FileFormat format, QString& why) { return passwordEdit_->Password(format, why); }, problem);
    passwordEdit_->Wipe();
    passwordEdit_->setFocus();
    hide();
    // The classic form's keys are built here, once the box is empty.
    if (forms)
        taken_.emplace(JobPasswordOf(std::move(*forms), random_));
    okButton_->setEnabled(false);
    done(Accepted);
}

void Validation::CancelClicked()
{
    passwordEdit_->setFocus();
    okButton_->setEnabled(false);
    done(Rejected);
}

void Validation::setVisible(bool visible)
{
    QDialog::setVisible(visible);
    // Showing gives the box the focus as a Tab would, which selects its
    // text; a text kept from a cancelled job is typed on, not typed over.
    if (visible) {
        passwordEdit_->deselect();
        passwordEdit_->end(false);
    }
}

bool Validation::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == passwordEdit_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // Enter moves on to Ok rather than confirming; with Ok still
            // disabled it is simply swallowed.
            if (okButton_->isEnabled())
                FocusAsByKeyboard(okButton_);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void Validation::keyPressEvent(QKeyEvent* event)
{
    // Neither Enter nor Esc means anything to the window as a whole.
    const int key = event->key();
    if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void Validation::closeEvent(QCloseEvent* event)
{
    // A close button drawn by the window manager means Cancel. Cancel
    // hides the dialog itself: an accepted close would count as the last
    // window closing (the main window is hidden) and quit the program.
    event->ignore();
    CancelClicked();
}

}  // namespace coffrix
