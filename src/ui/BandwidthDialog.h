// CBandwidthDialog: the warning that the link is too slow for the chosen coding.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QTimer>

#include <cstdint>

namespace kestrel {

class CSkinButton;

// Shows the rate the coding needs and the measured rates, and lets the user
// continue, measure again or hang up; after kAnswerSeconds without an answer
// it hangs up. The answer is the dialog's result. UI thread.
class CBandwidthDialog : public QDialog {
    Q_OBJECT
public:
    enum Answer { kDisconnect = 1, kTestAgain = 2, kContinue = 3 };
    static constexpr int kAnswerSeconds = 30;

    CBandwidthDialog(int32_t neededRate, int32_t receiveRate, int32_t sendRate, QWidget* parent = nullptr);

    QString NeededText() const { return needed_->text(); }
    QString MeasuredText() const { return measured_->text(); }
    int SecondsLeft() const { return secondsLeft_; }

public slots:
    // One second of the countdown (the timer's tick).
    void Tick();

private:
    QLabel* needed_;
    QLabel* measured_;
    QLabel* countdown_;
    CSkinButton* disconnect_;
    QTimer timer_;
    int secondsLeft_ = kAnswerSeconds;
};

}  // namespace kestrel
