// Drives modal dialogs from a test: runs a step once a new modal dialog is
// open (polling the event loop), so a test can script a nested session.
#pragma once

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

// Calls step with the active modal widget as soon as it is one other than
// `previous`; gives up after about 10 s.
inline void OnNextModal(std::function<void(QWidget*)> step, QWidget* previous = nullptr, int tries = 1000)
{
    QPointer<QWidget> before = previous;
    QTimer::singleShot(10, [step, before, previous, tries] {
        QWidget* w = QApplication::activeModalWidget();
        if (w && w != previous) {
            step(w);
            return;
        }
        if (tries > 0) OnNextModal(step, before.data(), tries - 1);
    });
}

// Saves a picture of the widget into the test output folder, when one is
// named by CONV_UI_SHOTS.
inline void Shot(QWidget* w, const char* name)
{
    const char* dir = std::getenv("CONV_UI_SHOTS");
    if (!dir || !*dir) return;
    w->grab().save(QString::fromLocal8Bit(dir) + "/" + name + ".png");
}
