// One QApplication for the window's tests, drawing off the screen.
#pragma once

#include <QApplication>
#include <QImage>
#include <QWidget>

#include <cstdlib>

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

}  // namespace kestrel::test
