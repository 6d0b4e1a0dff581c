// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The operator panel: the one window, its handlers, and the panel side of the serial link.

#include <QWidget>
#include <cstdint>
#include <memory>

#include "protocol/Frame.h"
#include "serial/PanelSide.h"
#include "serial/SerialLink.h"

class QTimer;
class QSessionManager;

namespace Ui {
class TForm1;
}

namespace vt640 {

class TForm1 : public QWidget, public PanelSide {
    Q_OBJECT
public:
    // Builds the window from its stored layout and runs FormCreate; the window stays hidden.
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // Shows the window at its start place with the focus on EXIT.
    void ShowAtStartPlace();

    // Handlers, each reached through the error report boundary from its control's event.
    void FormCreate();
    void FormCloseQuery(bool& CanClose);
    void Button2Click();
    void Button1Click();
    void Timer1Timer();
    void Button4Click();
    void Button5Click();
    void Button6Click();
    void Button7Click();
    void Button9Click();
    void Button10Click();
    void Button11Click();
    void Button12Click();
    void Button13Click();
    void Button14Click();
    void Button17Click();
    void Button20Click();

    // PanelSide
    void ClearPortList() override;
    void AddPortRow(const QString& text) override;
    void SelectPortRow(int row) override;
    int PortRow() const override;
    int PcBaudRow() const override;
    void SetButton3Caption(const QString& caption) override;
    void SetButton3Hint(const QString& hint) override;
    void EndAutoReading() override;
    void ShowMessage(const QString& text, const QString& caption) override;
    void SetReceiveLight(LightColour colour) override;
    void ShowReading(const Reading& reading) override;

    bool AutoReading() const { return AutoReading_; }
    std::uint8_t SendBlink() const { return SendBlink_; }
    QTimer* timer() const { return Timer1; }
    SerialLink& link() { return link_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void Connect();
    void Handle(void (TForm1::*handler)());
    bool PortGuard();
    void Send(const Frame& frame);
    void EndOfSession(QSessionManager& manager);
    int PollRow();  // RowIndex of the module list, looked up again only when its text changed

    static constexpr int kNoRowYet = -2;

    std::unique_ptr<Ui::TForm1> ui;
    QTimer* Timer1;
    SerialLink link_;
    bool AutoReading_ = false;
    std::uint8_t SendBlink_ = 0;
    bool asking_ = false;         // the exit question is open
    bool exitConfirmed_ = false;  // the desktop's end of session was answered OK
    QString pollText_;            // the module list's text at the last poll
    int pollRow_ = kNoRowYet;     // and its row
};

}  // namespace vt640
