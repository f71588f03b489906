// CBandwidthDialog: the warning that the link is too slow for the chosen coding.
#include "ui/BandwidthDialog.h"

#include <QGridLayout>
#include <QHBoxLayout>

#include "store/LanguageTable.h"
#include "ui/SkinButton.h"

namespace kestrel {
namespace {

// This dialog's section in the language table.
constexpr int kSection = 15;

QString Tr(int entry, const char* text) {
    return QString::fromUtf8(Lookup(kSection, entry, text));
}

}  // namespace

// Rates arrive in bit/s and are shown in kbps by integer division, so 63999 shows as 63.
CBandwidthDialog::CBandwidthDialog(int32_t neededRate, int32_t receiveRate, int32_t sendRate, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(Tr(0, "Unsufficient Bandwidth on connection"));
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(Tr(1, "The measured bandwidth is too low for the selected coding."), this), 0,
                    0, 1, 2);
    grid->addWidget(new QLabel(Tr(2, "Needed:"), this), 1, 0);
    needed_ = new QLabel(
        QStringLiteral("%1 kbps (%2)").arg(neededRate / 1000).arg(Tr(3, "incl protocol overhead")), this);
    grid->addWidget(needed_, 1, 1);
    grid->addWidget(new QLabel(Tr(4, "Measured:"), this), 2, 0);
    measured_ = new QLabel(
        QStringLiteral("RX: %1 kbps, TX: %2 kbps").arg(receiveRate / 1000).arg(sendRate / 1000), this);
    grid->addWidget(measured_, 2, 1);
    countdown_ = new QLabel(this);
    grid->addWidget(countdown_, 3, 0, 1, 2);

    auto* buttons = new QHBoxLayout;
    // Each button ends the dialog with its answer as the result code. Disconnect is kept so it can
    // take the focus.
    auto make = [this, buttons](int entry, const char* text, int answer) {
        auto* b = new CSkinButton(Tr(entry, text), 0x000000, 0xDDDDDD, 0xE8E8E8, 700, false, this);
        b->setMinimumSize(96, 26);
        connect(b, &QAbstractButton::clicked, this, [this, answer] { done(answer); });
        buttons->addWidget(b);
        return b;
    };
    make(5078, "Continue", kContinue);
    make(5077, "Test again", kTestAgain);
    disconnect_ = make(5076, "Disconnect", kDisconnect);
    grid->addLayout(buttons, 4, 0, 1, 2);
    // With the focus on Disconnect, pressing Enter hangs up.
    disconnect_->setFocus();

    // One tick per second drives the countdown that starts at kAnswerSeconds.
    timer_.setInterval(1000);
    connect(&timer_, &QTimer::timeout, this, &CBandwidthDialog::Tick);
    timer_.start();
    countdown_->setText(QStringLiteral("Disconnecting in %1 s").arg(secondsLeft_));
}

// After kAnswerSeconds ticks the count reaches 0. The timer then stops, and the dialog ends with
// kDisconnect, the same result as the button.
void CBandwidthDialog::Tick() {
    if (--secondsLeft_ <= 0) {
        timer_.stop();
        done(kDisconnect);
        return;
    }
    countdown_->setText(QStringLiteral("Disconnecting in %1 s").arg(secondsLeft_));
}

}  // namespace kestrel
