// The Help window: its page and a paragraph on the formats, whole, with
// nothing to scroll.
#include "tests/windows/WindowTestBase.h"
#include "ui/Help.h"
#include "ui/WindowKit.h"

#include <QFontInfo>
#include <QPushButton>
#include <QScrollBar>
#include <QTextEdit>

#include <iostream>

using namespace coffrix;
using namespace coffrix::test;

// Help::Text() must be one paragraph that starts with the welcome line and ends with the password
// warning, since it holds no newline.
TEST(Windows, HelpReadsAsOneParagraphThenTheFormats)
{
    const QString text = Help::Text();
    EXPECT_TRUE(text.startsWith("Welcome to Coffrix 6! You may use Coffrix to encrypt any type of file. "));
    EXPECT_TRUE(text.endsWith("Be sure to memorize the PASSWORD! If you forget it the file cannot be opened!"));
    EXPECT_FALSE(text.contains('\n')) << "one paragraph";

    Help help;
    auto* box = Child<QTextEdit>(&help, "Text1");
    // The box holds the page, then a blank line made by two newlines, then the formats paragraph,
    // so the page and the formats text are two separate paragraphs.
    EXPECT_EQ(box->toPlainText(), text + "\n\n" + Help::FormatsText()) << "the page, then a paragraph on formats";
    EXPECT_TRUE(box->isReadOnly());
    EXPECT_EQ(box->alignment(), Qt::AlignCenter);
}

// Also run at twice the density (ctest Help.WholeOnADoubleDensityScreen).
TEST(Windows, HelpShowsItsWholePageWithoutScrolling)
{
    Help help;
    help.show();
    auto* box = Child<QTextEdit>(&help, "Text1");
    auto* ok = Child<QPushButton>(&help, "CmdOk");
    // QFontInfo reports the font actually resolved for the box, not the font requested, so the 9
    // pt floor holds for what is drawn.
    const QFontInfo font(box->font());
    EXPECT_GE(font.pointSizeF(), 9.0) << font.family().toStdString();
    // The document height, the viewport height and the window height are printed on every run, so
    // a failing layout on a screen of another density can be read from the log.
    const double pageHeight = box->document()->size().height();
    const int room = box->viewport()->height();
    std::cout << "help page: " << font.family().toStdString() << " " << font.pointSizeF() << " pt, " << pageHeight
              << " px high in a box " << room << " px high, window " << help.height() << " px\n";

    EXPECT_FALSE(box->verticalScrollBar()->isVisible()) << "nothing to scroll to";
    EXPECT_EQ(box->verticalScrollBar()->value(), 0);
    // Its first line and its last are both in sight as it opens.
    QTextCursor start(box->document());
    QTextCursor end(box->document());
    end.movePosition(QTextCursor::End);
    for (const QTextCursor& at : {start, end}) {
        const QRect line = box->cursorRect(at);
        EXPECT_TRUE(box->viewport()->rect().contains(line))
            << "a line at y " << line.y() << ".." << line.bottom() << ", box " << room << " high";
    }
    EXPECT_GE(ok->y(), box->geometry().bottom()) << "Ok below the page";
    EXPECT_LE(ok->geometry().bottom(), help.height()) << "and inside the window";
    // The box width is compared exactly with what Twips returns for 4455, so any layout change
    // that resizes the box fails here.
    EXPECT_EQ(box->width(), Twips(4455)) << "as wide as designed";
}
