// What every window test stands on: a stand-in desktop that answers the
// file dialog and records the messages, ways to find controls and to
// answer the modal windows as a user would, and the fixtures for a main
// window that runs whole jobs.
#pragma once

#include "tests/JobTestSupport.h"
#include "ui/Desktop.h"
#include "ui/OpenScrn.h"

#include <QApplication>
#include <QList>
#include <QObject>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <vector>

namespace coffrix::test {

// Answers the file dialog from a list and records what the windows show.
class FakeDesktop : public Desktop {
public:
    QStringList answers;  // what the file dialog returns, in turn: paths joined by "\n" ("" cancels)
    QStringList titles, folders;
    std::vector<FileKind> kinds;
    struct Message {
        QString title, text, details;
    };
    std::vector<Message> messages;
    std::vector<Message> questions;
    QList<bool> replies;  // answers to questions, in turn (none: No)
    std::vector<Message> notices;  // notifications: title and body
    int ended = 0;

    QStringList OpenFiles(QWidget*, const QString& title, FileKind kind, const QString& folder) override;
    void ShowMessage(QWidget*, const QString& title, const QString& text, Tone, const QString& details) override;
    bool Ask(QWidget*, const QString& title, const QString& text) override;
    void EndProgram() override { ++ended; }
    void Notify(const QString& title, const QString& body) override;
};

// The control of `window` named `name`; a failure if there is none.
template <class T>
T* Child(QWidget* window, const char* name)
{
    T* child = window->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}

// Runs `answer` on the modal window that the next click opens.
void WhenModalOpens(std::function<void(QWidget*)> answer);

// Types `password` into the password dialog and presses Ok, or Cancel.
void TypePassword(QWidget* dialog, const QString& password, bool confirm = true);

// Answers the password dialog each time it shows, with the entries in
// turn ("" cancels it); `onEach` sees the dialog first.
void AnswerPasswords(QStringList entries, std::function<void(QWidget*)> onEach = {});

// Types any characters, including those without a key of their own.
void TypeUnicode(QWidget* widget, const QString& text);

// Types a password made from a masked form (tests/MemoryScan.h) one key
// at a time, so that no string of the test holds it whole, and presses Ok.
void TypeMasked(QWidget* dialog, std::span<const std::uint8_t> masked);

// Notes the reason of the focus events `widget` receives, for as long as
// the returned watcher lives.
std::unique_ptr<QObject> WatchFocusIn(QWidget* widget, Qt::FocusReason* reason);

// What a style looks at to draw a widget's focus frame: the widget has the
// focus and its window has seen a keyboard focus change.
bool ShowsFocusFrame(QWidget* widget);

// A control's place in its window.
struct Place {
    const char* name;
    QRect rect;
};
// A fixed-size window without a close button, of that size and title,
// with its controls in those places.
void ExpectLayout(QWidget* window, QSize inner, const QString& title, std::initializer_list<Place> places);

// Waits for the progress window, then presses Esc on it.
void PressEscapeOnTheProgressWindow();

// The captions the progress window shows while this lives, in order, each
// once, and its line as a screen reader reads it at each, with " [busy]"
// after it while the bar is busy.
class CaptionsSeen : public QObject {
public:
    CaptionsSeen();
    ~CaptionsSeen() override;
    QStringList captions;
    QStringList lines;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// The base of the window tests: a generator, a stand-in desktop, and a
// folder of the test's own.
class WindowTest : public ::testing::Test {
protected:
    Folder folder;
    Random random;
    FakeDesktop desktop;
};

// The main window, shown, with jobs on two threads.
class MainWindowJobs : public WindowTest {
protected:
    void SetUp() override;

    void ClickOk();
    void ChooseDecrypt();
    void ChooseEncrypt();
    // The main window comes back with the focus on Ok, its frame drawn.
    void ExpectOkFramed();

    std::unique_ptr<OpenScrn> main;
};

}  // namespace coffrix::test
