/*
 * Keeps a password out of the line edit's own text: each accepted character is stored as four
 * bytes in chars_, while the line edit holds one "+" mark per character, so its length always
 * equals count_. Typing, pasting and committed input-method text all go through Type, which checks
 * each character against the current format's rule. Keys the line edit handles itself (moving,
 * selecting, deleting) are passed on, and any shrink in its text is mirrored by Remove. Password
 * hands the stored characters to PasswordBytes.
 */
#include "ui/PasswordBox.h"

#include "ui/PasswordRule.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>

#include <cstring>
#include <span>

namespace coffrix {
namespace {

constexpr int kMostCharacters = 128;

// Control characters: the C0 range, DEL and the C1 range 0x80 to 0x9F. Keys such as Backspace
// carry one (0x08), so they reach the line edit instead of Type.
bool IsControl(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

}  // namespace

PasswordBox::PasswordBox(QWidget* parent) : QLineEdit(parent), chars_(kMostCharacters * 4)
{
    setEchoMode(QLineEdit::Password);
    // With drags off, no text can enter or leave the box without passing through Type.
    setAcceptDrops(false);
    setDragEnabled(false);
    setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText
                        | Qt::ImhNoAutoUppercase);
    // Sets the length limit for the default format_ before anything is typed.
    SetRule(format_);
}

void PasswordBox::SetRule(FileFormat format)
{
    format_ = format;
    setMaxLength(LongestPassword(format));
    // Switching formats keeps the password only if every character and its length suit the new
    // rule; otherwise all of it is wiped at once.
    bool keeps = count_ <= LongestPassword(format);
    for (int i = 0; keeps && i < count_; ++i)
        keeps = PasswordCharacter(format, At(i));
    if (!keeps)
        Wipe();
}

std::optional<SecretBytes> PasswordBox::Password(FileFormat format, QString& problem) const
{
    return PasswordBytes(format, Characters(), problem);
}

void PasswordBox::Wipe()
{
    chars_.Wipe();
    count_ = 0;
    // Clearing the marks too keeps the line edit's length equal to count_.
    QLineEdit::clear();
}

char32_t PasswordBox::At(int index) const
{
    char32_t c = 0;
    // Reads the four bytes Insert wrote for this index, in the same byte order.
    std::memcpy(&c, chars_.Data() + 4 * index, 4);
    return c;
}

void PasswordBox::Insert(int at, char32_t c)
{
    std::uint8_t* bytes = chars_.Data();
    std::memmove(bytes + 4 * (at + 1), bytes + 4 * at, static_cast<std::size_t>(4 * (count_ - at)));
    std::memcpy(bytes + 4 * at, &c, 4);
    ++count_;
    chars_.Resize(static_cast<std::size_t>(4 * count_));
}

void PasswordBox::Remove(int from, int count)
{
    if (from < 0 || count <= 0 || from + count > count_)
        return;
    std::uint8_t* bytes = chars_.Data();
    std::memmove(bytes + 4 * from, bytes + 4 * (from + count), static_cast<std::size_t>(4 * (count_ - from - count)));
    count_ -= count;
    chars_.Resize(static_cast<std::size_t>(4 * count_));  // wipes what moved down
}

void PasswordBox::Type(const QString& text)
{
    bool told = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text.at(i).unicode();
        QString shown(text.at(i));
        // A character outside the Basic Multilingual Plane, such as U+1F600, arrives as two UTF-16
        // units; it is stored as one character and gets a single mark.
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            shown = text.mid(i, 2);
            ++i;
        }
        if (!PasswordCharacter(format_, c)) {
            // Only the first refused printable character of a call is reported, so a long paste
            // raises one complaint; control characters are dropped silently.
            if (!told && !IsControl(c))
                emit refused(shown);
            told = true;
            continue;
        }
        if (hasSelectedText()) {
            // A selection is replaced: removed from the characters, then del() removes its marks.
            Remove(selectionStart(), static_cast<int>(selectedText().size()));
            del();
        }
        // Stops at the limit, dropping the rest of the text.
        if (count_ >= maxLength())
            break;
        Insert(cursorPosition(), c);
        insert(QStringLiteral("+"));
    }
}

void PasswordBox::PasteFrom(bool selection)
{
    QString text = QGuiApplication::clipboard()->text(selection ? QClipboard::Selection : QClipboard::Clipboard);
    // A password pasted with its line end is still the password.
    while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    Type(text);
    // The clipboard's copy of the password is wiped once it has been typed in.
    WipeText(text);
}

void PasswordBox::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Paste)) {
        PasteFrom(false);
        event->accept();
        return;
    }
    // These are swallowed, since the line edit's versions would act on the marks.
    if (event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo)
        || event->matches(QKeySequence::Cut) || event->matches(QKeySequence::Copy)) {
        event->accept();
        return;
    }
    const QString text = event->text();
    if (!text.isEmpty() && !IsControl(text.at(0).unicode())) {
        Type(text);
        event->accept();
        return;
    }

    // Anything else is the line edit's own: moving, selecting, deleting.
    // What it deleted is deleted from the characters too.
    const int before = static_cast<int>(QLineEdit::text().size());
    const int cursor = cursorPosition();
    const int selected = hasSelectedText() ? selectionStart() : -1;
    const int selectedLength = static_cast<int>(selectedText().size());
    QLineEdit::keyPressEvent(event);
    const int after = static_cast<int>(QLineEdit::text().size());
    if (after == before)
        return;
    if (after > before) {
        // Nothing but Type adds characters; should anything else, its
        // marks hold nothing the box could take.
        Wipe();
        return;
    }
    const int removed = before - after;
    // For example, Backspace with the cursor at 5 leaves it at 4, so Remove(4, 1); Delete leaves
    // it at 5, so Remove(5, 1).
    if (selected >= 0)
        Remove(selected, selectedLength);
    else if (cursorPosition() < cursor)
        Remove(cursor - removed, removed);
    else
        Remove(cursor, removed);
}

void PasswordBox::inputMethodEvent(QInputMethodEvent* event)
{
    // Only what an input method commits is typed; nothing it composes is
    // shown, since that would show the characters.
    if (!event->commitString().isEmpty())
        Type(event->commitString());
    event->accept();
}

void PasswordBox::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection()) {
        PasteFrom(true);
        event->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
}

void PasswordBox::contextMenuEvent(QContextMenuEvent* event)
{
    // Replaces the line edit's menu, which would offer Copy and Cut, with Paste and Clear only.
    QMenu menu(this);
    QAction* paste = menu.addAction(tr("&Paste"));
    const QMimeData* offered = QGuiApplication::clipboard()->mimeData();
    paste->setEnabled(offered && offered->hasText());
    QAction* clear = menu.addAction(tr("Clear"));
    clear->setEnabled(count_ > 0);
    QAction* chosen = menu.exec(event->globalPos());
    if (chosen == paste)
        PasteFrom(false);
    else if (chosen == clear)
        Wipe();
}

}  // namespace coffrix
