// The shared pieces of form dialogs: the action row, the form layout and
// the cancel button.
#include "tavrik_desktop/modal/colors.h"
#include "tavrik_desktop/modal/modal.h"

#include "tavrik_desktop/components/button.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/locale/qt_text.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tavrik_desktop::modal {

namespace {

// A dialog's action button: the kit's button with its label.
QPushButton* action_button(const QString& label)
{
    QPushButton* button = components::button::action("cancel");
    button->setText(label);
    // Inside a QDialog push buttons are auto-default, so Enter in a field could click one of them.
    button->setAutoDefault(false);
    return button;
}

// Draws a 1 px line along its top edge, in the row that form() leaves free above the buttons.
class Footer : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(QRect(0, 0, width(), 1), colors().border);
    }
};

} // namespace

// The leading stretch takes the spare width, so the buttons sit at the right in list order. The
// row becomes their parent once they are added and has none itself: the caller must place it.
QWidget* actions(const QList<QWidget*>& buttons)
{
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("modal-actions"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 0);
    layout->setSpacing(8);
    layout->addStretch(1);
    for (QWidget* button : buttons)
        layout->addWidget(button, 0, Qt::AlignVCenter);
    return row;
}

// The body scrolls while the footer stays in view: the scroll area has the stretch and takes all
// height the footer leaves. Both widgets end up as descendants of the returned container.
QWidget* form(QWidget* body, QWidget* footer)
{
    auto* container = new QWidget;
    container->setObjectName(QStringLiteral("form"));
    auto* layout = new QVBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("form-scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setMinimumHeight(0);
    // Ignored drops the height hint, so a long body scrolls instead of asking for a taller dialog.
    scroll->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    scroll->viewport()->setAutoFillBackground(false);
    auto* padded = new QWidget;
    auto* padded_layout = new QVBoxLayout(padded);
    padded_layout->setContentsMargins(16, 16, 16, 16);
    padded_layout->addWidget(body);
    scroll->setWidget(padded);
    // Must follow setWidget(), which turns the fill on and would hide the background the modal
    // view paints.
    padded->setAutoFillBackground(false);
    layout->addWidget(scroll, 1);

    auto* bottom = new Footer;
    bottom->setObjectName(QStringLiteral("form-footer"));
    bottom->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* bottom_layout = new QVBoxLayout(bottom);
    // One more pixel at the top for the border line.
    bottom_layout->setContentsMargins(16, 9, 16, 8);
    bottom_layout->addWidget(footer);
    layout->addWidget(bottom, 0);
    return container;
}

QPushButton* cancel_button()
{
    QPushButton* button = action_button(qt(locale::tr("Anuluj")));
    button->setObjectName(QStringLiteral("cancel"));
    // close() finds the modal window from the button itself and does not ask the dismiss guard,
    // unlike Escape.
    QObject::connect(button, &QPushButton::clicked, button, [button] { close(button); });
    return button;
}

} // namespace tavrik_desktop::modal
