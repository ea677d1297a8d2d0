#include "ui/Validation.h"

#include "cipher/KeyTable.h"
#include "ui/PasswordRule.h"
#include "ui/WindowKit.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

namespace coffrix {

Validation::Validation(PasswordKeys& keys, Random& random, QWidget* parent)
    : QDialog(parent, FixedTitledWindow()), keys_(keys), random_(random)
{
    setObjectName(QStringLiteral("Validation"));
    setWindowTitle(QStringLiteral("Coffrix Password Validation"));
    setFont(Verdana(8.25));
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);

    passwordEdit_ = new QLineEdit(this);
    passwordEdit_->setObjectName(QStringLiteral("Text1"));
    passwordEdit_->setGeometry(TwipsRect(240, 480, 4215, 375));
    passwordEdit_->setFont(SansSerif(8.25));
    passwordEdit_->setEchoMode(QLineEdit::Password);
    passwordEdit_->setStyleSheet(QStringLiteral("lineedit-password-character: 43"));  // "+"
    passwordEdit_->setMaxLength(40);
    // Only printable Latin-1 characters can be typed: every one of them
    // has the 8-bit code the keys are built from, so no password is ever
    // changed on its way to bytes.
    passwordEdit_->setValidator(new QRegularExpressionValidator(QRegularExpression(PasswordCharacters()), passwordEdit_));
    passwordEdit_->installEventFilter(this);

    promptLabel_ = new QLabel(QStringLiteral("Please enter your password [10 to 40 characters]:"), this);
    promptLabel_->setObjectName(QStringLiteral("Label1"));
    promptLabel_->setGeometry(TwipsRect(240, 120, 4455, 255));
    promptLabel_->setBuddy(passwordEdit_);
    passwordEdit_->setAccessibleName(promptLabel_->text());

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

    connect(passwordEdit_, &QLineEdit::textChanged, this, [this](const QString& text) { okButton_->setEnabled(text.size() > 9); });
    connect(okButton_, &QPushButton::clicked, this, &Validation::OkClicked);
    connect(cancelButton_, &QPushButton::clicked, this, &Validation::CancelClicked);

    FixAndCentre(this, 4680, 1605);
}

bool Validation::Ask(Entry entry)
{
    // The same dialog with the same texts; only its caption says which entry it is.
    setWindowTitle(entry == Entry::Confirmation ? QStringLiteral("Coffrix Password Confirmation")
                                                : QStringLiteral("Coffrix Password Validation"));
    if (entry == Entry::Confirmation)
        passwordEdit_->clear();
    passwordEdit_->setFocus();
    return exec() == Accepted;
}

void Validation::OkClicked()
{
    QByteArray password = passwordEdit_->text().toLatin1();
    passwordEdit_->clear();
    passwordEdit_->setFocus();
    hide();
    BuildKeyTable(keys_, random_, ByteText(password.constData(), static_cast<std::size_t>(password.size())));
    password.fill('\0');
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
