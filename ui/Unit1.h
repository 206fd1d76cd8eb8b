// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class PictureView;
class QualityBar;
class ScrollBox;
class ShapeWidget;

namespace velkrand {
struct Platform;
}

// The main window: every control the user touches, and the handlers behind them.
class TForm1 : public QWidget
{
    Q_OBJECT
public:
    // The platform outlives the window.
    explicit TForm1(velkrand::Platform &platform, QWidget *parent = nullptr);

    // Controls, in creation order; the window owns them.
    ShapeWidget *Shape1;
    QLabel *Label1;
    QLabel *Label2;
    QualityBar *ProgressBar1;
    QPushButton *Button1;
    ScrollBox *ScrollBox1;
    PictureView *Image1;
    QPushButton *Button2;
    QPushButton *Button3;
    QPushButton *Button4;

    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void ProgressBar1MouseDown(Qt::MouseButton button, QPoint position);
    void ProgressBar1MouseMove(QPoint position);
    void ProgressBar1MouseUp(Qt::MouseButton button, QPoint position);
    void ProgressBar1KeyDown(int position);
    void Image1MouseDown(Qt::MouseButton button, QPoint position);
    void Image1MouseMove(QPoint position);
    void Image1MouseUp(Qt::MouseButton button, QPoint position);
    // Ctrl+C (the system's copy keys) anywhere in the window: the grab onto the clipboard.
    void FormCopyKey();

    // The quality a pointer at x on the bar asks for, before the bar keeps it within its range.
    static int qualityForX(std::int32_t x);
    // Label2's text for a quality: the tens only, "Jpeg Quality: 100%" at the top.
    static QString qualityLabel(int quality);
    // The first 11 characters of value's 23-character scientific form, " 8.50000000" for 85.
    static QString MakeItAString(long double value);
    // The leftmost n characters of text (not the rightmost); none for n <= 0.
    static QString right(const QString &text, int n);

    // Runs one handler; a failure it raises is shown in the error box and the program goes on.
    // Every connection to a handler goes through here, so no exception reaches Qt.
    void runGuarded(const std::function<void()> &handler) noexcept;

protected:
    bool event(QEvent *event) override;

private:
    template<typename... Args>
    auto guarded(void (TForm1::*handler)(Args...));
    void reportFailure(const QString &message);
    void endDrag();
    // The bar's position, kept within its range, and Label2 from it: the one road for the
    // pointer and the keys.
    void setQuality(int position);

    velkrand::Platform &platform;
    // SaveDialog1's file name: the last path confirmed in it, whether or not its save worked.
    QString saveFileName = QStringLiteral("scrsht.jpg");
    // The control a press went to, until its release: a failure ends that drag.
    QWidget *pressedControl = nullptr;
};

// Module-level state shared by the handlers, for the whole run.
extern TForm1 *Form1;
extern std::optional<QImage> ScreenBitmap; // the current grab, none before the first one
extern bool MouseIsDown; // a button is held on the preview image or on the quality bar
extern std::int32_t DownX; // the last press on the preview image, in its own coordinates
extern std::int32_t DownY;
