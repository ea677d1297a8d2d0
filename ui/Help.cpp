/*
 * Shows the help page in a fixed dialog. The constructor places a read-only text box and an Ok
 * button in twips, fills the box through FillHelpText and then calls FitToPage, which must come
 * after the text because it measures the filled document. FitToPage grows the box to the wrapped
 * text and moves Ok and the window's foot down by their designed gaps. Esc is swallowed and the
 * window's close button accepts, so the page only ever ends as accepted.
 */
#include "ui/Help.h"

#include "ui/WindowKit.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QPushButton>
#include <QTextDocument>
#include <QTextEdit>

#include <algorithm>
#include <cmath>

namespace coffrix {

Help::Help(QWidget* parent)
    : QDialog(parent, FixedTitledWindow())
{
    setObjectName(QStringLiteral("Help"));
    setWindowTitle(QStringLiteral("Coffrix - Help"));
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);

    helpText_ = new QTextEdit(this);
    helpText_->setObjectName(QStringLiteral("Text1"));
    // The designed box: 4455 by 2415 twips, 120 twips in from the top left corner.
    helpText_->setGeometry(TwipsRect(120, 120, 4455, 2415));
    helpText_->setAccessibleName(QStringLiteral("Help"));
    helpText_->setFont(SansSerif(9.75));
    helpText_->setReadOnly(true);
    helpText_->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    helpText_->setLineWrapMode(QTextEdit::WidgetWidth);
    // The page is shown whole: the box grows to its height (FitToPage).
    helpText_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    helpText_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    okButton_ = new QPushButton(QStringLiteral("Ok"), this);
    okButton_->setObjectName(QStringLiteral("CmdOk"));
    okButton_->setGeometry(TwipsRect(1680, 2640, 1215, 375));
    okButton_->setFont(Verdana(8.25));
    okButton_->setAutoDefault(false);
    PressOnEnter(okButton_);
    connect(okButton_, &QPushButton::clicked, this, &QDialog::accept);

    // Tab goes from the text to Ok; the text takes the first focus below.
    setTabOrder(helpText_, okButton_);
    FillHelpText();
    helpText_->setFocus();
    FitToPage();
}

void Help::FitToPage()
{
    // The box keeps its designed width and grows from its designed height
    // to the page's, as wrapped in that width at the font's own size; Ok and
    // the window's foot move down with it, their gaps as designed.
    const int frame = helpText_->frameWidth();
    QTextDocument* page = helpText_->document();
    page->setTextWidth(helpText_->width() - 2 * frame);
    // The wrapped page's height, rounded up, plus the frame on both sides: a page of 300.4 pixels
    // with a frame of 1 needs 303.
    const int needed = static_cast<int>(std::ceil(page->size().height())) + 2 * frame;
    // The box never shrinks below its designed height, even for a short page.
    const int height = std::max(helpText_->height(), needed);
    helpText_->resize(helpText_->width(), height);
    const int below = helpText_->y() + height;
    // The designed gap between the box's foot and Ok's top, 2640 - (120 + 2415) = 105 twips, is
    // kept.
    okButton_->move(okButton_->x(), below + Twips(2640 - (120 + 2415)));
    // Likewise 3150 - (2640 + 375) = 135 twips stay between Ok's foot and the window's.
    const int foot = okButton_->y() + okButton_->height() + Twips(3150 - (2640 + 375));
    FixAndCentre(this, 4680, foot * 15);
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

QString Help::FormatsText()
{
    return QStringLiteral(
        "New files are strong: the password (10 to 128 characters of any kind) becomes the key through "
        "Argon2id, which makes every guess cost about half a second, and any change to the file is noticed. "
        "Tick 'Compatible with Coffrix 6 (weaker)' only for a program that reads nothing else: the password of "
        "such a file can be found from the file alone in seconds. Both kinds decrypt the same way. "
        "'Encrypt a Folder' keeps a folder and everything in it in one strong .vlt: the names, sizes and "
        "layout of what is inside are encrypted too, and only the total size shows.");
}

void Help::FillHelpText()
{
    helpText_->setPlainText(Text() + QStringLiteral("\n\n") + FormatsText());
    // Everything is selected so that the centring reaches every paragraph, not only the one under
    // the cursor.
    helpText_->selectAll();
    helpText_->setAlignment(Qt::AlignCenter);
    // The cursor goes back to the start, leaving nothing selected and the page shown from its top.
    helpText_->moveCursor(QTextCursor::Start);
}

void Help::keyPressEvent(QKeyEvent* event)
{
    // Esc does not close the page; its Ok does.
    if (event->key() == Qt::Key_Escape) {
        // Accepted here, the key never reaches QDialog's handler, which would reject the dialog on
        // Esc.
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
