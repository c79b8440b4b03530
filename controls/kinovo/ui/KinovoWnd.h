// The control's window in a Qt program: it owns the codec dialog the
// control shows and paints the control's picture.
#pragma once

#include <QWidget>

#include "../KinovoCtrl.h"

class CKinovoWnd : public QWidget {
public:
    explicit CKinovoWnd(CKinovoCtrl* control, QWidget* parent = nullptr);
    ~CKinovoWnd() override;

    CKinovoCtrl* Control() const { return m_control; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    CKinovoCtrl* m_control;
};

// The property page: an empty page captioned "General".
class CKinovoPropPage : public QWidget {
public:
    explicit CKinovoPropPage(QWidget* parent = nullptr);
};
