// A line edit that opens the touch-screen keyboard by itself when it gets
// the focus in touch mode. Closing it minimises the keyboard and lets it go;
// destroying it destroys the keyboard.
#pragma once

#include <QLineEdit>

class CTouchEdit : public QLineEdit {
public:
    explicit CTouchEdit(QWidget* parent = nullptr);
    ~CTouchEdit() override;

protected:
    void focusInEvent(QFocusEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
};
