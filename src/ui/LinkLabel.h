// CLinkLabel: an underlined address that opens in the desktop's browser.
#pragma once

#include <QString>
#include <QWidget>

namespace kestrel {

// Blue, underlined, with the hand cursor; a left click opens the text (an
// http or https address) with the desktop's handler. UI thread.
class CLinkLabel : public QWidget {
    Q_OBJECT
public:
    explicit CLinkLabel(const QString& address, QWidget* parent = nullptr);

    const QString& Address() const { return address_; }
    QSize sizeHint() const override;

signals:
    // Emitted on a click, with the address that is opened.
    void Opened(const QString& address);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QFont LinkFont() const;
    void Open();

    QString address_;
};

}  // namespace kestrel
