// The progress window: "One Moment", the stage in the title and a bar from
// 0 to 100, with the wait cursor over it. It takes no input.
#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;

namespace coffrix {

class DelayForm : public QWidget {
    Q_OBJECT
public:
    explicit DelayForm(QWidget* parent = nullptr);

    // The caption of the stage under way and the bar's value.
    void ShowStage(const QString& caption, int percent);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QLabel* Label1;
    QProgressBar* PB1;
};

}  // namespace coffrix
