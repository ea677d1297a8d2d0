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

Validation::Validation(CipherState& state, Random& random, QWidget* parent)
    : QDialog(parent, FixedTitledWindow()), state_(state), random_(random)
{
    setObjectName(QStringLiteral("Validation"));
    setWindowTitle(QStringLiteral("Coffrix Password Validation"));
    setFont(Verdana(8.25));
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);

    Text1 = new QLineEdit(this);
    Text1->setObjectName(QStringLiteral("Text1"));
    Text1->setGeometry(TwipsRect(240, 480, 4215, 375));
    Text1->setFont(SansSerif(8.25));
    Text1->setEchoMode(QLineEdit::Password);
    Text1->setStyleSheet(QStringLiteral("lineedit-password-character: 43"));  // "+"
    Text1->setMaxLength(40);
    // Only printable Latin-1 characters can be typed: every one of them
    // has the 8-bit code the keys are built from, so no password is ever
    // changed on its way to bytes.
    Text1->setValidator(new QRegularExpressionValidator(QRegularExpression(PasswordCharacters()), Text1));
    Text1->installEventFilter(this);

    Label1 = new QLabel(QStringLiteral("Please enter your password [10 to 40 characters]:"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(TwipsRect(240, 120, 4455, 255));
    Label1->setBuddy(Text1);
    Text1->setAccessibleName(Label1->text());

    CmdOk = new QPushButton(QStringLiteral("Ok"), this);
    CmdOk->setObjectName(QStringLiteral("CmdOk"));
    CmdOk->setGeometry(TwipsRect(2040, 1080, 1215, 375));
    CmdOk->setEnabled(false);

    CmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    CmdCancel->setObjectName(QStringLiteral("CmdCancel"));
    CmdCancel->setGeometry(TwipsRect(3360, 1080, 1215, 375));

    for (QPushButton* button : {CmdOk, CmdCancel}) {
        button->setAutoDefault(false);
        button->setDefault(false);
        PressOnEnter(button);
    }
    setTabOrder(Text1, CmdOk);
    setTabOrder(CmdOk, CmdCancel);

    connect(Text1, &QLineEdit::textChanged, this, [this](const QString& text) { CmdOk->setEnabled(text.size() > 9); });
    connect(CmdOk, &QPushButton::clicked, this, &Validation::OkClicked);
    connect(CmdCancel, &QPushButton::clicked, this, &Validation::CancelClicked);

    FixAndCentre(this, 4680, 1605);
}

bool Validation::Ask(Entry entry)
{
    // The same dialog with the same texts; only its caption says which entry it is.
    setWindowTitle(entry == Entry::Confirmation ? QStringLiteral("Coffrix Password Confirmation")
                                                : QStringLiteral("Coffrix Password Validation"));
    if (entry == Entry::Confirmation)
        Text1->clear();
    Text1->setFocus();
    return exec() == Accepted;
}

void Validation::OkClicked()
{
    QByteArray password = Text1->text().toLatin1();
    Text1->clear();
    Text1->setFocus();
    hide();
    BuildKeyTable(state_, random_, ByteText(password.constData(), static_cast<std::size_t>(password.size())));
    password.fill('\0');
    CmdOk->setEnabled(false);
    done(Accepted);
}

void Validation::CancelClicked()
{
    state_.SelectedPath.clear();
    Text1->setFocus();
    CmdOk->setEnabled(false);
    done(Rejected);
}

void Validation::setVisible(bool visible)
{
    QDialog::setVisible(visible);
    // Showing gives the box the focus as a Tab would, which selects its
    // text; a text kept from a cancelled job is typed on, not typed over.
    if (visible) {
        Text1->deselect();
        Text1->end(false);
    }
}

bool Validation::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Text1 && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // Enter moves on to Ok rather than confirming; with Ok still
            // disabled it is simply swallowed.
            if (CmdOk->isEnabled())
                FocusAsByKeyboard(CmdOk);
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
