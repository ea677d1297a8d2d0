// The help window: one fixed page of instructions and an Ok that closes it.
#pragma once

#include <QDialog>

class QPushButton;
class QTextEdit;

namespace coffrix {

class Help : public QDialog {
    Q_OBJECT
public:
    explicit Help(QWidget* parent = nullptr);

    // The page: the instructions, one paragraph that the text box wraps,
    // then a paragraph on the two formats.
    static QString Text();
    static QString FormatsText();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void FillHelpText();
    void FitToPage();

    QTextEdit* helpText_;
    QPushButton* okButton_;
};

}  // namespace coffrix
