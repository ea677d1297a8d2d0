// The password box: a line edit that shows a "+" for every character and
// keeps the characters themselves in guarded memory (cipher/Secret.h),
// never in a string of its own. Typing, pasting and input methods go
// through it; deleting, selecting and moving the cursor are the line
// edit's, mirrored on the characters. Undo, copy, cut and drops are off.
#pragma once

#include "cipher/Secret.h"
#include "jobs/VltFormat.h"

#include <QLineEdit>
#include <QString>

#include <optional>
#include <span>

namespace coffrix {

class PasswordBox : public QLineEdit {
    Q_OBJECT
public:
    explicit PasswordBox(QWidget* parent = nullptr);

    // Which characters the box takes, and how many. What was typed stays
    // if every character of it keeps the new rule; otherwise it is wiped.
    void SetRule(FileFormat format);
    FileFormat Rule() const { return format_; }
    int Length() const { return count_; }
    // The characters typed so far, in guarded memory, whatever the rule
    // says of them.
    std::span<const char32_t> Characters() const
    {
        return {reinterpret_cast<const char32_t*>(chars_.Data()), static_cast<std::size_t>(count_)};
    }

    // The password as its format's bytes (see ui/PasswordRule.h), under
    // the box's rule or another's; nothing, and `problem` says why, when
    // it breaks that rule.
    std::optional<SecretBytes> Password(QString& problem) const { return Password(format_, problem); }
    std::optional<SecretBytes> Password(FileFormat format, QString& problem) const;
    // Wipes the characters and empties the box.
    void Wipe();

    // Types `text` at the cursor as if from the keyboard: what the rule
    // keeps out is left out and reported through refused().
    void Type(const QString& text);

signals:
    // A typed or pasted character that the rule keeps out.
    void refused(const QString& character);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void Insert(int at, char32_t c);
    void Remove(int from, int count);
    char32_t At(int index) const;
    void PasteFrom(bool selection);

    FileFormat format_ = FileFormat::Strong;
    SecretBytes chars_;  // code points, four bytes each
    int count_ = 0;
};

}  // namespace coffrix
