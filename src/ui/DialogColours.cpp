// DialogColours: the four colours a dialog is given by its opener.
#include "ui/DialogColours.h"

#include <QPalette>
#include <QWidget>

#include "ui/SkinButton.h"

namespace kestrel {

// Buttons and the selection share the dark fill. Without auto-fill, the Window colour would not be
// painted behind the dialog's contents.
void ApplyDialogColours(QWidget& dialog, const DialogColours& colours) {
    QPalette palette = dialog.palette();
    palette.setColor(QPalette::Window, ToQColor(colours.light));
    palette.setColor(QPalette::WindowText, ToQColor(colours.title));
    palette.setColor(QPalette::Button, ToQColor(colours.dark));
    palette.setColor(QPalette::ButtonText, ToQColor(colours.buttonText));
    palette.setColor(QPalette::Highlight, ToQColor(colours.dark));
    palette.setColor(QPalette::HighlightedText, ToQColor(colours.buttonText));
    dialog.setPalette(palette);
    dialog.setAutoFillBackground(true);
}

// Button text, dark and light fills come from the dialog's set. The minimum size keeps short
// captions such as "OK" as wide as the others.
CSkinButton* DialogButton(const QString& caption, const DialogColours& colours, QWidget* parent) {
    auto* button =
        new CSkinButton(caption, colours.buttonText, colours.dark, colours.light, 700, false, parent);
    button->setMinimumSize(88, 26);
    return button;
}

}  // namespace kestrel
