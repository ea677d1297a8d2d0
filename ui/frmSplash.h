// The splash window: the program's picture and "Press Any Key To
// Continue ...". A key that yields a character moves on; nothing else does.
#pragma once

#include <QWidget>

class QLabel;

namespace coffrix {

class frmSplash : public QWidget {
    Q_OBJECT
public:
    explicit frmSplash(QWidget* parent = nullptr);

signals:
    // A key that yields a character was pressed (letter, digit, Space,
    // Enter...); Shift, arrows and mouse clicks do not count.
    void continued();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLabel* picture_;
    QLabel* pressKeyLabel_;
};

}  // namespace coffrix
