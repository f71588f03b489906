// DialogColours: the four colours a dialog is given by its opener.
#pragma once

#include <QString>

#include "ui/ColourTriple.h"

class QWidget;

namespace kestrel {

class CSkinButton;

// Title text, button text, light fill and dark fill. The dialogs opened from
// the window's menus and those opened from the destination page each have
// their set.
struct DialogColours {
    ColourRef title = 0x44446F;
    ColourRef buttonText = 0x000000;
    ColourRef light = 0xE8E8E8;
    ColourRef dark = 0xDDDDDD;

    static DialogColours Menu() { return {}; }
    static DialogColours Page() { return {0x666666, 0x112211, 0xDDEEDD, 0xAABBAA}; }
};

// Fills the dialog with the light colour and draws its labels in the title
// colour.
void ApplyDialogColours(QWidget& dialog, const DialogColours& colours);
// A push button of the dialog (OK, Cancel and the like) in its colours.
CSkinButton* DialogButton(const QString& caption, const DialogColours& colours, QWidget* parent);

}  // namespace kestrel
