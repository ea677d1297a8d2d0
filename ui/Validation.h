// The password dialog. Ok builds the password's keys and hides the dialog;
// Cancel abandons the job and keeps the typed text for next time.
#pragma once

#include "cipher/CipherState.h"
#include "cipher/Random.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace coffrix {

class Validation : public QDialog {
    Q_OBJECT
public:
    Validation(PasswordKeys& keys, Random& random, QWidget* parent = nullptr);

    enum class Entry { First, Confirmation };

    // Shows the dialog modally and returns once Ok (true) or Cancel has
    // hidden it. The confirmation asks again, the box emptied, under a
    // caption of its own.
    bool Ask(Entry entry = Entry::First);
    void setVisible(bool visible) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void OkClicked();
    void CancelClicked();

    PasswordKeys& keys_;
    Random& random_;
    QLineEdit* passwordEdit_;
    QLabel* promptLabel_;
    QPushButton* okButton_;
    QPushButton* cancelButton_;
};

}  // namespace coffrix
