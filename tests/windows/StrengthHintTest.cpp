// The strength hint under the password box: what it says of a password,
// and when the dialog shows it.
#include "tests/windows/WindowTestBase.h"
#include "ui/PasswordBox.h"
#include "ui/PasswordStrength.h"
#include "ui/Validation.h"

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <vector>

using namespace coffrix;
using namespace coffrix::test;

namespace {

// The conversion to UCS-4 turns a character outside the BMP into one code point instead of two
// UTF-16 units, which is the form EstimateStrength takes.
std::vector<char32_t> CodePoints(const QString& text)
{
    std::vector<char32_t> points;
    for (const char32_t c : text.toUcs4())
        points.push_back(c);
    return points;
}

// Whether the label, as drawn, has red in it: its palette alone would not
// say which of its colours the text takes.
bool Red(QLabel* label)
{
    // grab() renders the label the way it is painted, text colour included.
    const QImage drawn = label->grab().toImage();
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x) {
            const QColor colour = drawn.pixelColor(x, y);
            // A pixel counts as red when its red channel beats both green and blue by more than
            // 64. For example, (200,100,100) counts, but (200,150,100) does not.
            if (colour.red() > colour.green() + 64 && colour.red() > colour.blue() + 64)
                return true;
        }
    return false;
}

}  // namespace

TEST(PasswordStrength, SaysInWordsWhatMakesAPasswordEasyToGuess)
{
    const struct {
        const char* password;
        int score;
        const char* words;
    } cases[] = {
        {"password2024", 0, "Very weak: a common word with digits"},
        {"iloveyou12", 1, "Weak: a common word with digits"},
        {"dragonfootball", 0, "Very weak: common words"},
        {"aaaaaaaaaaaa", 0, "Very weak: repeated characters"},
        {"abcdefghij", 0, "Very weak: a sequence like abc"},
        {"1234567890", 0, "Very weak: only digits"},
        {"06/12/1990xx", 2, "Fair: a date and repeated characters"},
        {"kX9#mQ2$vL7!", 4, "Strong"},
        {"correct horse battery staple", 4, "Strong"},
        {"Grüße-aus-Köln-an-Ælfrida", 4, "Strong"},
    };
    // Each case checks the score and the words, and that Weak() holds exactly for scores 0 and 1.
    for (const auto& c : cases) {
        const std::vector<char32_t> points = CodePoints(QString::fromUtf8(c.password));
        const PasswordStrength strength = EstimateStrength(points);
        EXPECT_EQ(strength.score, c.score) << c.password;
        EXPECT_EQ(strength.words.toStdString(), c.words) << c.password;
        EXPECT_EQ(strength.Weak(), c.score <= 1) << c.password;
    }
    // An empty list of code points yields empty words.
    EXPECT_TRUE(EstimateStrength({}).words.isEmpty()) << "nothing typed, nothing said";
}

TEST(PasswordStrength, ShownUnderTheBoxForANewStrongFileOnly)
{
    const struct {
        JobMode mode;
        FileFormat format;
        Validation::Entry entry;
        const char* typed;
        const char* shown;  // nullptr: no hint
        bool red;
    } cases[] = {
        {JobMode::Encrypt, FileFormat::Strong, Validation::Entry::First, "password2024",
         "Very weak: a common word with digits", true},
        {JobMode::Encrypt, FileFormat::Strong, Validation::Entry::First, "correct horse battery staple", "Strong",
         false},
        {JobMode::Encrypt, FileFormat::Classic, Validation::Entry::First, "correct horse battery",
         "Any password of this format can be found from the file.", true},
        {JobMode::Encrypt, FileFormat::Strong, Validation::Entry::Confirmation, "password2024", nullptr, false},
        {JobMode::Decrypt, FileFormat::Strong, Validation::Entry::First, "password2024", nullptr, false},
        {JobMode::Decrypt, FileFormat::Classic, Validation::Entry::First, "password2024", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // Each case builds its own Random and dialog, so no typing carries over from the one
        // before.
        Random random;
        Validation dialog(random);
        dialog.SetJobMode(c.mode);
        dialog.Prepare(c.format, c.entry);
        dialog.show();
        auto* box = Child<PasswordBox>(&dialog, "Text1");
        auto* hint = Child<QLabel>(&dialog, "StrengthHint");
        QTest::keyClicks(box, QString::fromUtf8(c.typed));
        // With no hint expected, the case ends once the hint is seen to be hidden.
        if (!c.shown) {
            EXPECT_FALSE(hint->isVisible()) << "no hint when opening a file or confirming";
            continue;
        }
        EXPECT_TRUE(hint->isVisible());
        EXPECT_EQ(hint->text().toStdString(), c.shown);
        EXPECT_EQ(Red(hint), c.red) << "red for a weak password";
        EXPECT_EQ(box->accessibleDescription(), hint->text()) << "read out with the box";
        EXPECT_TRUE(Child<QPushButton>(&dialog, "CmdOk")->isEnabled()) << "the hint never holds Ok back";
        if (c.format == FileFormat::Strong) {
            EXPECT_LE(hint->sizeHint().width(), hint->width()) << "the words fit the line";
            // The words follow the typing and go with the characters.
            QTest::keyClick(box, Qt::Key_Backspace);
            QTest::keyClicks(box, "%Qz8");
            EXPECT_EQ(hint->text(), EstimateStrength(box->Characters()).words);
            // Wipe empties the box, and an empty box hides the hint.
            box->Wipe();
            EXPECT_FALSE(hint->isVisible()) << "an empty box has no hint";
        }
    }
}

TEST(PasswordStrength, ARefusedCharacterIsSaidInTheHintsPlace)
{
    Random random;
    Validation dialog(random);
    dialog.SetJobMode(JobMode::Encrypt);
    // The classic format is prepared with no entry argument.
    dialog.Prepare(FileFormat::Classic);
    dialog.show();
    auto* box = Child<PasswordBox>(&dialog, "Text1");
    QTest::keyClicks(box, "abc");
    // Type inserts "€" directly. In the classic format it is refused, and RuleNote takes the line
    // where the strength hint would appear.
    box->Type(QStringLiteral("€"));
    EXPECT_TRUE(Child<QLabel>(&dialog, "RuleNote")->isVisible());
    EXPECT_FALSE(Child<QLabel>(&dialog, "StrengthHint")->isVisible()) << "the two lines never overlap";
}
