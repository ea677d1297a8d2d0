#include "ui/Help.h"

#include "ui/WindowKit.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QPushButton>
#include <QTextEdit>

namespace coffrix {

Help::Help(QWidget* parent)
    : QDialog(parent, FixedTitledWindow())
{
    setObjectName(QStringLiteral("Help"));
    setWindowTitle(QStringLiteral("Coffrix - Help"));
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);

    Text1 = new QTextEdit(this);
    Text1->setObjectName(QStringLiteral("Text1"));
    Text1->setGeometry(TwipsRect(120, 120, 4455, 2415));
    Text1->setAccessibleName(QStringLiteral("Help"));
    Text1->setFont(SansSerif(9.75));
    Text1->setReadOnly(true);
    Text1->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    Text1->setLineWrapMode(QTextEdit::WidgetWidth);
    // The page is not shrunk below its size to fit; where it runs longer
    // than the box, a scroll bar leads to its end.
    Text1->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    Text1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    CmdOk = new QPushButton(QStringLiteral("Ok"), this);
    CmdOk->setObjectName(QStringLiteral("CmdOk"));
    CmdOk->setGeometry(TwipsRect(1680, 2640, 1215, 375));
    CmdOk->setFont(Verdana(8.25));
    CmdOk->setAutoDefault(false);
    PressOnEnter(CmdOk);
    connect(CmdOk, &QPushButton::clicked, this, &QDialog::accept);

    setTabOrder(Text1, CmdOk);
    FillHelpText();
    Text1->setFocus();
    FixAndCentre(this, 4680, 3150);
}

QString Help::Text()
{
    return QStringLiteral(
        "Welcome to Coffrix 6! You may use Coffrix to encrypt any type of file. "
        "From the main menu simply pick 'Encrypt a File' option and then click "
        "on the 'Ok' button. You'll be presented with the 'Open File' screen. "
        "Go to the drive and directory, where the file is stored which you wish "
        "to encrypt and pick it with the mouse. Click on 'Ok'. Next thing that "
        "happens is... you'll be asked for your password. Minimum password length "
        "is 10 chars. and maximum is 40 chars. Enter your password and then click 'Ok'. "
        "From then on everything is automatic. The chosen file will be compressed, "
        "encrypted and then stored back to disk with the extension .vlt added to the "
        "previous filename. "
        "To decrypt the file follow the same procedure, but select 'Decrypt a File' "
        "at the main menu level, then follow the same procedure. "
        "Be sure to memorize the PASSWORD! If you forget it the file cannot be opened!");
}

void Help::FillHelpText()
{
    Text1->setPlainText(Text());
    Text1->selectAll();
    Text1->setAlignment(Qt::AlignCenter);
    Text1->moveCursor(QTextCursor::Start);
}

void Help::keyPressEvent(QKeyEvent* event)
{
    // Esc does not close the page; its Ok does.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void Help::closeEvent(QCloseEvent* event)
{
    // A close button drawn by the window manager means Ok.
    event->ignore();
    accept();
}

}  // namespace coffrix
