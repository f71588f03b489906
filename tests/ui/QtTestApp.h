// One QApplication for the window's tests, drawing off the screen.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <functional>

#include "ui/ColourTriple.h"
#include "ui/UiResources.h"

namespace kestrel::test {

inline QApplication& QtApp() {
    static int argc = 1;
    static char name[] = "kestrel_ui_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        auto* a = new QApplication(argc, argv);
        InitUiResources();
        return a;
    }();
    return *app;
}

// The widget drawn into an image at one device pixel per pixel.
inline QImage Render(QWidget& widget) {
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

inline ColourRef PixelAt(const QImage& image, int x, int y) {
    const QColor c = image.pixelColor(x, y);
    return static_cast<ColourRef>(c.red() | c.green() << 8 | c.blue() << 16);
}

// With KESTREL_SCREENSHOT_DIR set (scripts/screenshots.sh), saves a picture
// of the widget as it is now into that folder, as name.
inline bool Snapshot(QWidget& widget, const char* name) {
    const char* folder = std::getenv("KESTREL_SCREENSHOT_DIR");
    if (!folder || !*folder) return true;
    QApplication::processEvents();
    return widget.grab().save(QString::fromUtf8(folder) + "/" + QString::fromUtf8(name));
}

// Runs the event loop until condition holds; false after ms.
inline bool Until(const std::function<bool()>& condition, int ms = 10000) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Answers the next message box with button, once it shows; returns its text
// through text (which must outlive the answer).
inline void AnswerNextBox(QMessageBox::StandardButton button, QString* text = nullptr) {
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, button, text] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        if (text) *text = box->text();
        if (QAbstractButton* b = box->button(button)) {
            b->click();
        } else {
            box->reject();
        }
        poll->stop();
        poll->deleteLater();
    });
    poll->start(10);
}

}  // namespace kestrel::test
