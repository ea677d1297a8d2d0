// The password dialog. A line at its top names the job the password is
// for. Ok takes the password under the rule of the file's format -- for
// the classic format it builds the password's keys at once -- and hides
// the dialog; Cancel abandons the job and keeps the typed text for next
// time.
#pragma once

#include "cipher/Random.h"
#include "jobs/JobPassword.h"
#include "jobs/VltFormat.h"
#include "ui/PasswordRule.h"
#include "ui/WindowKit.h"

#include <QDialog>

#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QTimer;

namespace coffrix {

class PasswordBox;

class Validation : public QDialog {
    Q_OBJECT
public:
    explicit Validation(Random& random, QWidget* parent = nullptr);

    enum class Entry { First, Confirmation };

    // Shows the dialog modally for a password for files of `formats`, under
    // the rule they share (RuleFor) for a password that makes them or
    // opens them (`use`), and returns once Ok (true) or Cancel has hidden
    // it. The confirmation asks for the same password again, the box
    // emptied, under a caption and a label of its own.
    bool Ask(const std::vector<FileFormat>& formats, Entry entry = Entry::First,
             PasswordUse use = PasswordUse::NewFile);
    // What Ask does before it shows the dialog: the caption, the label and
    // the box's rule for this entry. The first entry of a new file's
    // password gets a strength hint under the box (strong), or a word on
    // what its format gives away (classic).
    void Prepare(const std::vector<FileFormat>& formats, Entry entry = Entry::First,
                 PasswordUse use = PasswordUse::NewFile);
    void Prepare(FileFormat format, Entry entry = Entry::First, PasswordUse use = PasswordUse::NewFile)
    {
        Prepare(std::vector{format}, entry, use);
    }
    // The line that names the job ("Encrypting report.txt"), its names cut
    // to fit the dialog; it stays for the confirmation. Without one the
    // line is empty.
    void SetJob(const NamingLine& line);
    // What the last Ok took; nothing after a Cancel.
    std::optional<JobPassword> TakePassword();
    void setVisible(bool visible) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void MakeNotes();
    void OkClicked();
    void CancelClicked();
    void ShowNote(const QString& note);
    void ShowStrength();

    Random& random_;
    std::vector<FileFormat> formats_;
    PasswordUse use_ = PasswordUse::NewFile;
    Entry entry_ = Entry::First;
    std::optional<JobPassword> taken_;
    PasswordBox* passwordEdit_;
    QLabel* jobLine_;
    QLabel* promptLabel_;
    QLabel* noteLabel_;
    QLabel* strengthLabel_;
    QTimer* noteTimer_;
    QPushButton* okButton_;
    QPushButton* cancelButton_;
};

}  // namespace coffrix
