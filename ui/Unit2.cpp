// SPDX-License-Identifier: MIT
#include "Unit2.h"

#include "Fonts.h"
#include "ShapeWidget.h"
#include "Version.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include <algorithm>

// The About window is built once with a fixed size and layout, then shown again and again by
// showAbout, which centres it on the desktop on the first call only. Both the OK button and Escape
// go through Button1's clicked signal to Button1Click, which closes the window that the global
// Form2 points to. So Form2 must be set before the user can press either one.
TForm2 *Form2 = nullptr;

namespace {

// The label is parented to parent, so the window owns it and deletes it along with itself.
QLabel *label(QWidget *parent, const char *name, const QString &caption, const QFont &font,
              const QRect &bounds)
{
    auto *control = new QLabel(caption, parent);
    control->setObjectName(QLatin1String(name));
    control->setFont(font);
    control->setGeometry(bounds);
    return control;
}

// What a screen reader says: the captions are the names, these say what each one is.
void describeControls(TForm2 &form)
{
    form.Label1->setAccessibleDescription(QStringLiteral("The program's name"));
    form.Label2->setAccessibleDescription(QStringLiteral("The program's version"));
    form.Label3->setAccessibleDescription(QStringLiteral("The program's author"));
    form.Button1->setAccessibleDescription(QStringLiteral("Closes this window"));
}

} // namespace

TForm2::TForm2(QWidget *parent)
    : QWidget(parent,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                  | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("About"));
    setFont(velkrand::msSansSerif(11));
    // Closing the main window ends the program even while this window shows.
    setAttribute(Qt::WA_QuitOnClose, false);
    // This is only a starting place; the first showAbout moves the window to the centre.
    move(202, 102);
    setFixedSize(287, 93);

    const QColor green(0, 128, 0);
    // Shape1 is created before the labels, so the labels, as later siblings, are drawn over the
    // green band.
    Shape1 = new ShapeWidget(green, green, this);
    Shape1->setObjectName(QStringLiteral("Shape1"));
    Shape1->setGeometry(0, 0, 290, 73);

    Label1 = label(this, "Label1", QStringLiteral("Velkrand"), velkrand::verdana(27, true),
                   QRect(1, 8, 288, 32));
    Label1->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Label2 = label(this, "Label2", QStringLiteral("Version: " VELKRAND_VERSION),
                   velkrand::verdana(15), QRect(185, 48, 92, 18));
    Label3 = label(this, "Label3", QStringLiteral("By: Tavik"), velkrand::verdana(15),
                   QRect(9, 48, 71, 18));

    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setFont(velkrand::verdana(11, true));
    Button1->setGeometry(93, 73, 97, 20);
    Button1->setFocus();
    describeControls(*this);

    connect(Button1, &QPushButton::clicked, this, &TForm2::Button1Click);
}

void TForm2::showAbout()
{
    // The window is centred only once, so a window the user has moved stays put when it is shown
    // again.
    if (!placed) {
        // The whole desktop over all monitors, and the outer size of the window.
        const QScreen *screen = QGuiApplication::primaryScreen();
        const QRect desktop = screen ? screen->virtualGeometry() : QRect();
        const QSize outer = frameGeometry().size();
        // For a 1920×1080 desktop and an outer size of 287×123, the window goes to (816, 478).
        // With no screen, or a window larger than the desktop, the position is clamped to 0.
        move(std::max(0, (desktop.width() - outer.width()) / 2),
             std::max(0, (desktop.height() - outer.height()) / 2));
        placed = true;
    }
    show();
    raise();
    activateWindow();
}

void TForm2::Button1Click()
{
    // Qt's close() hides the window rather than deleting it, so the next showAbout reuses it.
    Form2->close();
}

// Escape, the cancel key, does what "OK" does, as in a dialog.
void TForm2::keyPressEvent(QKeyEvent *event)
{
    // Other keys go to QWidget's handler; Escape clicks the button so it takes the same path as
    // OK.
    if (!event->matches(QKeySequence::Cancel))
        return QWidget::keyPressEvent(event);
    Button1->click();
}
