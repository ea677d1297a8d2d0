// The progress window: "One Moment", the stage in the title, a bar from 0
// to 100 and Cancel below it, with the wait cursor over it. Cancel (a
// click, Space on it, Esc, or the window's close button) asks the job to
// stop; Enter does not.
#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

namespace coffrix {

class DelayForm : public QWidget {
    Q_OBJECT
public:
    explicit DelayForm(QWidget* parent = nullptr);

    // The caption of the stage under way and the bar's value.
    void ShowStage(const QString& caption, int percent);

signals:
    // Cancel was pressed; the window stays until the job has stopped.
    void cancelRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void CancelClicked();

    QLabel* momentLabel_;
    QProgressBar* progressBar_;
    QPushButton* cancelButton_;
};

}  // namespace coffrix
