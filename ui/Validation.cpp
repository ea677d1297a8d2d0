#include "ui/Validation.h"

#include "ui/PasswordBox.h"
#include "ui/PasswordRule.h"
#include "ui/PasswordStrength.h"
#include "ui/WindowKit.h"

#include <QAccessible>
#include <QCloseEvent>
#include <QColor>
#include <QKeyEvent>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QTimer>


namespace coffrix {
namespace {

constexpr int kNoteMilliseconds = 4000;

// The job's line takes the top row; everything else sits that much lower
// than a dialog without it would have it, and the dialog is that much
// taller.
constexpr int kJobRow = 300;

// Red that reads on the dialog's background, light or dark.
QColor WarningColour(const QWidget* widget)
{
    return widget->palette().color(QPalette::Base).lightness() < 128 ? QColor(0xFF, 0x7B, 0x72)
                                                                     : QColor(0xC0, 0x1C, 0x28);
}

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
    passwordEdit_->setGeometry(TwipsRect(240, kJobRow + 480, 4215, 375));
    passwordEdit_->setFont(SansSerif(8.25));
    passwordEdit_->setStyleSheet(QStringLiteral("lineedit-password-character: 43"));  // "+"
    passwordEdit_->installEventFilter(this);

    // Which job the password is for, above the label that asks for it.
    jobLine_ = new QLabel(this);
    jobLine_->setObjectName(QStringLiteral("JobLine"));
    jobLine_->setGeometry(TwipsRect(240, 120, 4215, 255));
    jobLine_->setTextFormat(Qt::PlainText);
    QFont bold = font();
    bold.setBold(true);
    jobLine_->setFont(bold);
    jobLine_->hide();  // until a job is named

    promptLabel_ = new QLabel(Prompt(FileFormat::Strong, Entry::First), this);
    promptLabel_->setObjectName(QStringLiteral("Label1"));
    promptLabel_->setGeometry(TwipsRect(240, kJobRow + 120, 4455, 255));
    promptLabel_->setBuddy(passwordEdit_);
    passwordEdit_->setAccessibleName(promptLabel_->text());

    MakeNotes();

    okButton_ = new QPushButton(QStringLiteral("Ok"), this);
    okButton_->setObjectName(QStringLiteral("CmdOk"));
    okButton_->setGeometry(TwipsRect(2040, kJobRow + 1080, 1215, 375));
    okButton_->setEnabled(false);

    cancelButton_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancelButton_->setObjectName(QStringLiteral("CmdCancel"));
    cancelButton_->setGeometry(TwipsRect(3360, kJobRow + 1080, 1215, 375));

    for (QPushButton* button : {okButton_, cancelButton_}) {
        button->setAutoDefault(false);
        button->setDefault(false);
        PressOnEnter(button);
    }
    setTabOrder(passwordEdit_, okButton_);
    setTabOrder(okButton_, cancelButton_);

    // The box shows one mark per character.
    connect(passwordEdit_, &QLineEdit::textChanged, this, [this](const QString& marks) {
        okButton_->setEnabled(marks.size() > kShortestPassword - 1);
        ShowStrength();
    });
    connect(okButton_, &QPushButton::clicked, this, &Validation::OkClicked);
    connect(cancelButton_, &QPushButton::clicked, this, &Validation::CancelClicked);

    FixAndCentre(this, 4680, kJobRow + 1605);
}

// The two lines under the box, which share its place: a note on a
// refused character, and the strength hint.
void Validation::MakeNotes()
{
    // Says for a few moments why a character was not taken.
    noteLabel_ = new QLabel(this);
    noteLabel_->setObjectName(QStringLiteral("RuleNote"));
    noteLabel_->setGeometry(TwipsRect(240, kJobRow + 870, 4215, 195));
    noteLabel_->setFont(Verdana(7));
    noteLabel_->hide();
    noteTimer_ = new QTimer(this);
    noteTimer_->setSingleShot(true);
    noteTimer_->setInterval(kNoteMilliseconds);
    connect(noteTimer_, &QTimer::timeout, this, [this] {
        noteLabel_->hide();
        ShowStrength();
    });
    connect(passwordEdit_, &PasswordBox::refused, this, [this](const QString& character) {
        ShowNote(QStringLiteral("%1 cannot be part of a password here.").arg(character));
    });

    // How hard a new password is to guess, in the note's place while no
    // note is shown. It only advises: Ok never waits on it.
    strengthLabel_ = new QLabel(this);
    strengthLabel_->setObjectName(QStringLiteral("StrengthHint"));
    strengthLabel_->setGeometry(TwipsRect(240, kJobRow + 870, 4215, 195));
    strengthLabel_->setFont(Verdana(7));
    strengthLabel_->hide();
}

bool Validation::Ask(const std::vector<FileFormat>& formats, Entry entry, PasswordUse use)
{
    Prepare(formats, entry, use);
    return exec() == Accepted;
}

void Validation::Prepare(const std::vector<FileFormat>& formats, Entry entry, PasswordUse use)
{
    formats_ = formats;
    entry_ = entry;
    use_ = use;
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
    noteTimer_->stop();
    ShowStrength();
    taken_.reset();
    passwordEdit_->setFocus();
}

void Validation::SetJob(const NamingLine& line)
{
    const QString whole = line ? line(0) : QString();
    jobLine_->setText(line ? FitLine(jobLine_->fontMetrics(), jobLine_->width(), {line}) : QString());
    jobLine_->setToolTip(whole);
    jobLine_->setAccessibleName(whole);
    jobLine_->setVisible(!whole.isEmpty());
    // Read with the dialog's title as it opens.
    setAccessibleDescription(whole);
}

std::optional<JobPassword> Validation::TakePassword()
{
    return std::exchange(taken_, std::nullopt);
}

void Validation::ShowStrength()
{
    QString words;
    bool weak = false;
    if (use_ == PasswordUse::NewFile && entry_ == Entry::First && !noteLabel_->isVisibleTo(this)) {
        if (passwordEdit_->Rule() == FileFormat::Classic) {
            words = QStringLiteral("Any password of this format can be found from the file.");
            weak = true;
        } else {
            const PasswordStrength strength = EstimateStrength(passwordEdit_->Characters());
            words = strength.words;
            weak = strength.Weak();
        }
    }
    // On the dialog's Base background a label draws its text in the Text
    // role, not WindowText.
    const QPalette::ColorRole role = strengthLabel_->foregroundRole();
    QPalette palette = strengthLabel_->palette();
    palette.setColor(role, weak ? WarningColour(this) : this->palette().color(role));
    strengthLabel_->setPalette(palette);
    strengthLabel_->setText(words);
    strengthLabel_->setVisible(!words.isEmpty());
    // Read with the box, so that a screen reader hears it while typing.
    passwordEdit_->setAccessibleDescription(words);
}

void Validation::ShowNote(const QString& note)
{
    strengthLabel_->hide();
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
