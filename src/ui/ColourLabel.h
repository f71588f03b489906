// CColourLabel: a text field painted in its own colours, optionally on a gradient.
#pragma once

#include <QIcon>
#include <QString>
#include <QWidget>

#include <vector>

#include "ui/ColourTriple.h"

namespace kestrel {

// Text in a colour on a background colour; a background of 0x01000000 or
// above is not filled (the parent shows through). With the gradient flag
// the background runs from the colour at the left to nearly white at the
// right. An optional picture stands at the bottom left. UI thread.
class CColourLabel : public QWidget {
    Q_OBJECT
public:
    static constexpr ColourRef kNoBackground = 0x01000000;

    explicit CColourLabel(QWidget* parent = nullptr, ColourRef text = 0, ColourRef background = 0xC0C0C0,
                          int weight = 700, bool gradient = false);

    void SetText(const QString& text);
    // text null: the text stays.
    void SetLook(const QString* text, ColourRef textColour, ColourRef background);
    void SetAlignment(Qt::Alignment alignment);
    // Pictures the label can show (SVG paths), each width x height; moves the
    // text right to make room for them.
    void SetImageList(std::vector<QString> pictures, int width, int height);
    // Index of the picture shown; negative: none.
    void SetImage(int index);
    // Font height in pixels (default: the control's height).
    void SetFontHeight(int pixels);

    const QString& Text() const { return text_; }
    ColourRef TextColour() const { return textColour_; }
    ColourRef Background() const { return background_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    ColourRef textColour_;
    ColourRef background_;
    int weight_;
    bool gradient_;
    int fontHeight_ = 0;
    Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignVCenter;
    std::vector<QString> pictures_;
    int imageWidth_ = 0, imageHeight_ = 0;
    int image_ = -1;
};

}  // namespace kestrel
