// CSkinButton: a push button that paints itself in its owner's colours.
#pragma once

#include <QAbstractButton>
#include <QString>

#include "ui/ColourTriple.h"

namespace kestrel {

// Face colour F, hover colour H and text colour T: the face is filled with
// F, or with H while the mouse is over it; its border is T while hovering,
// H - 24 otherwise and F - 32 when disabled; its caption is T (T - 64 while
// hovering, F - 32 when disabled). A toggle button keeps an on/off state,
// flipped by each press, and is drawn pressed while on. A caption wider
// than the button shrinks the font once. Pictures are SVG files, drawn
// centred. UI thread.
class CSkinButton : public QAbstractButton {
    Q_OBJECT
public:
    CSkinButton(const QString& caption, ColourRef text, ColourRef hover, ColourRef face, int weight = 700,
                bool toggle = false, QWidget* parent = nullptr);

    // The picture and the one shown while disabled (empty: none), as SVG
    // resource paths.
    void SetPictures(const QString& picture, const QString& disabledPicture);
    // The caption in a strip of height pixels at the bottom, in a fixed font
    // of that height and weight 400.
    void SetCaption(const QString& text, int height);
    void SetCaptionText(const QString& text);
    void SetColours(ColourRef text, ColourRef hover, ColourRef face);
    // Only for a toggle button; a change repaints.
    void SetCheck(bool on);
    // The toggle state; always false for an ordinary button.
    bool GetCheck() const { return isCheckable() && isChecked(); }

    bool IsHovering() const { return hover_; }
    // The caption font's pixel height (after any shrinking).
    int FontHeight() const { return fontHeight_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QFont CaptionFont() const;

    ColourTriple text_, hoverColour_, face_;
    int weight_;
    QString faceName_;
    int fontHeight_ = 0;
    bool fixedFont_ = false;
    bool fontChecked_ = false;  // the caption's width has been measured
    int stripHeight_ = 0;
    QString picture_, disabledPicture_;
    bool hover_ = false;
};

}  // namespace kestrel
