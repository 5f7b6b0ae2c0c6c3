/*
 * Keeps one card widget per toast in step with the global list and draws the dust of closed toasts
 * itself. Everything goes through ToastLayer::refresh: list and corner changes, the window's show
 * and resize events and the frame timer all call it, and it rebuilds the whole picture from the
 * list and the clock. A click on a card's close button only calls toast::dismiss; the card changes
 * when the list's changed() signal leads back to refresh. refresh leaves the dust in the state for
 * paintEvent, and sets a mask that decides both where the layer is visible and where it takes the
 * mouse.
 */
#include "tavrik_desktop/toast/detail/toast_layer.h"

#include "tavrik_desktop/components/button.h"
#include "tavrik_desktop/icons/icon.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/locale/qt_text.h"
#include "tavrik_desktop/theme/style_sheet.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/toast/geometry.h"
#include "tavrik_task_ink/reduced_motion.h"

#include <QBoxLayout>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

#include <cmath>
#include <map>

namespace tavrik_desktop::toast {

namespace {

// Room around a card for its shadow, which falls mostly downwards.
constexpr int SHADOW_SIDE = 6;
constexpr int SHADOW_TOP = 3;
constexpr int SHADOW_BOTTOM = 9;
constexpr int PADDING = 12;
constexpr int GAP = 8;
constexpr qreal RADIUS = 8;
// The dust reaches a little above and below its slot.
constexpr int DUST_REACH = 32;

// The last return takes whatever the tests above it did not match, which is SettingsSaved. A new
// kind in Message needs its own branch here and in text_of, or it will look like saved settings.
const char* icon_of(const Message& message)
{
    if (std::holds_alternative<UpdateReady>(message))
        return "icons/refresh-cw.svg";
    if (std::holds_alternative<UpdateFailed>(message))
        return "icons/info.svg";
    return "icons/check.svg";
}

// The version goes into the text as it comes, which is one reason the label showing it is set to
// plain text.
QString text_of(const Message& message)
{
    if (const auto* ready = std::get_if<UpdateReady>(&message))
        return qt(locale::tr("Aktualizacja gotowa")) + QStringLiteral(" · ") + qt(ready->version);
    if (std::holds_alternative<UpdateFailed>(message))
        return qt(locale::tr("Nie udało się dokończyć aktualizacji."));
    return qt(locale::tr("Zapisano ustawienia"));
}

// The restart link: a line of text that wraps when the card is narrow, takes
// the focus with Tab, and runs on a click, Enter or Space. Underlined while
// focused.
class RestartLink final : public QLabel {
    Q_OBJECT

public:
    RestartLink(const QString& text, QWidget* parent) : QLabel(text, parent)
    {
        setObjectName(QStringLiteral("restart"));
        setProperty(theme::style::TOAST, QStringLiteral("restart"));
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }

signals:
    void activated();

protected:
    // Accepting the press keeps it from passing on to the card and makes this label the one that
    // gets the matching release.
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton)
            m_pressed = true;
        event->accept();
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // A click needs a left press here and a left release inside the label, so dragging off
        // cancels it. Releasing another button in between cancels it too, as m_pressed is cleared
        // on every release.
        const bool click = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
        m_pressed = false;
        event->accept();
        if (click)
            emit activated();
    }

    void keyPressEvent(QKeyEvent* event) override
    {
        // Key_Return is the main key and Key_Enter the one on the number pad. Other keys go on to
        // QLabel.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
            event->accept();
            emit activated();
            return;
        }
        QLabel::keyPressEvent(event);
    }

    void focusInEvent(QFocusEvent* event) override
    {
        underline(true);
        QLabel::focusInEvent(event);
    }

    void focusOutEvent(QFocusEvent* event) override
    {
        underline(false);
        QLabel::focusOutEvent(event);
    }

private:
    // Through the style sheet, which owns this label's font.
    void underline(bool on)
    {
        setProperty("focused", on);
        // Qt does not look at property selectors again when a dynamic property changes; the
        // unpolish and polish pair makes it apply the sheet anew.
        style()->unpolish(this);
        style()->polish(this);
        update();
    }

    bool m_pressed = false;
};

// One toast: the kind's icon, the text (with the restart link for an
// update), and the close button, on a raised card with a soft shadow.
class ToastCard final : public QWidget {
public:
    // Builds the content once from the toast; later refreshes only move, fade or hide the card. It
    // keeps the id and not the toast, since the list may move or drop its elements while the card
    // lives.
    ToastCard(const Toast& toast, const std::function<void()>& restart, QWidget* parent)
        : QWidget(parent), m_id(toast.id)
    {
        setObjectName(QStringLiteral("toast-%1").arg(toast.id));
        auto* row = new QHBoxLayout(this);
        // The margins include the shadow's room, because the widget is larger than the visible
        // card: 302 by 68 px of card makes a widget of 314 by 80.
        row->setContentsMargins(SHADOW_SIDE + PADDING, SHADOW_TOP, SHADOW_SIDE + PADDING, SHADOW_BOTTOM);
        row->setSpacing(GAP);

        QWidget* icon = icons::icon(icon_of(toast.message), ICON_SIZE, this);
        icon->setProperty(theme::style::TOAST, QStringLiteral("icon"));
        row->addWidget(icon, 0, Qt::AlignVCenter);

        auto* column = new QWidget(this);
        column->setMinimumWidth(0);
        // With the Ignored policy the text's own preferred width does not count. The column gets
        // what the icon and the button leave, and the labels wrap within it.
        column->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        auto* lines = new QVBoxLayout(column);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(2);
        auto* text = new QLabel(text_of(toast.message), column);
        text->setObjectName(QStringLiteral("message"));
        text->setProperty(theme::style::TOAST, QStringLiteral("text"));
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        lines->addWidget(text);
        if (std::holds_alternative<UpdateReady>(toast.message)) {
            auto* link = new RestartLink(qt(locale::tr("Uruchom ponownie, aby zainstalować")), column);
            // Captures the callback by value, as the reference parameter may be gone by the time
            // of the click. An unset callback makes the link do nothing.
            connect(link, &RestartLink::activated, this, [restart] {
                if (restart)
                    restart();
            });
            lines->addWidget(link);
        }
        row->addWidget(column, 1, Qt::AlignVCenter);

        QPushButton* close = components::button::close("dismiss", locale::tr("Zamknij"), this);
        const std::uint64_t id = m_id;
        // false marks the dismissal as the user's, which is what makes slot_frame choose dust over
        // a fading card. In `toast::` the name means the namespace, not the parameter, since only
        // namespaces and types are looked up before `::`.
        connect(close, &QPushButton::clicked, this, [id] { toast::dismiss(id, false); });
        row->addWidget(close, 0, Qt::AlignVCenter);
    }

    // The card's rectangle in the layer; the widget adds the shadow's room.
    void place(const QRect& card)
    {
        setGeometry(card.adjusted(-SHADOW_SIDE, -SHADOW_TOP, SHADOW_SIDE, SHADOW_BOTTOM));
    }

    // The effect exists only while the card is translucent; a card at full opacity drops it and
    // paints directly, without the detour through an off-screen image. setGraphicsEffect deletes
    // the old effect. The cast relies on no other kind of effect being set on a card.
    void set_opacity(double opacity)
    {
        auto* effect = static_cast<QGraphicsOpacityEffect*>(graphicsEffect());
        if (opacity >= 1.0) {
            if (effect)
                setGraphicsEffect(nullptr);
            return;
        }
        if (!effect) {
            effect = new QGraphicsOpacityEffect(this);
            setGraphicsEffect(effect);
        }
        effect->setOpacity(opacity);
    }

    double opacity() const
    {
        const auto* effect = static_cast<const QGraphicsOpacityEffect*>(graphicsEffect());
        return effect ? effect->opacity() : 1.0;
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const theme::Colours& colours = theme::kit().colours;
        const QRectF card = QRectF(rect()).adjusted(SHADOW_SIDE, SHADOW_TOP, -SHADOW_SIDE, -SHADOW_BOTTOM);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // A medium shadow: a few widening, fading layers below the card.
        for (int layer = 6; layer >= 1; --layer) {
            const QRectF spread = card.adjusted(-layer * 0.8, layer * 0.3, layer * 0.8, layer * 1.2);
            painter.setBrush(QColor(0, 0, 0, theme::kit().is_dark() ? 16 : 7));
            painter.drawRoundedRect(spread, RADIUS + layer * 0.8, RADIUS + layer * 0.8);
        }
        painter.setBrush(theme::to_qcolor(colours.popover));
        painter.setPen(QPen(theme::to_qcolor(colours.border), 1.0));
        // The half-pixel inset puts the 1 px border on pixel centres, which keeps it sharp and
        // inside the card.
        painter.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), RADIUS - 0.5, RADIUS - 0.5);
    }

private:
    std::uint64_t m_id;
};

} // namespace

// What refresh carries from one draw to the next, plus the dust that paintEvent reads.
struct ToastLayer::State {
    QPointer<QWidget> window;
    LayerOptions options;
    QTimer frames;
    // Cards by toast id. The layer owns them as their Qt parent; the map only finds them again.
    std::map<std::uint64_t, ToastCard*> cards;
    struct Dust {
        QRectF bounds;
        double progress;
    };
    std::vector<Dust> dust;
};

// Connecting to the two globals creates them if nothing has yet. The explicit hide() keeps Qt from
// showing the layer along with its window, and the closing refresh picks up toasts that were
// pushed before this window existed.
ToastLayer::ToastLayer(QWidget* window, LayerOptions options)
    : QWidget(window), m_state(std::make_unique<State>())
{
    setObjectName(QStringLiteral("toasts"));
    setAttribute(Qt::WA_NoSystemBackground, true);
    m_state->window = window;
    m_state->options = std::move(options);
    m_state->frames.setInterval(FRAME_MS);
    m_state->frames.setTimerType(Qt::PreciseTimer);
    connect(&m_state->frames, &QTimer::timeout, this, &ToastLayer::refresh);
    connect(&Toasts::global(), &Toasts::changed, this, &ToastLayer::refresh);
    connect(&PositionGlobal::global(), &PositionGlobal::changed, this, &ToastLayer::refresh);
    window->installEventFilter(this);
    hide();
    refresh();
}

// Defined here because unique_ptr needs the complete State to destroy it, and the header only
// declares that type.
ToastLayer::~ToastLayer() = default;

bool ToastLayer::animating() const
{
    return m_state->frames.isActive();
}

// Works in two passes: first the frames and their total height, since a bottom stack can only be
// placed once that is known, then the cards from top to bottom. May be called at any time and as
// often as wanted, because positions come from the clock and not from the number of calls.
void ToastLayer::refresh()
{
    QWidget* window = m_state->window;
    Toasts* toasts = Toasts::existing();
    m_state->dust.clear();
    if (!window || !toasts || toasts->items().empty()) {
        m_state->frames.stop();
        for (auto& [id, card] : m_state->cards)
            card->deleteLater();
        m_state->cards.clear();
        hide();
        return;
    }
    // A window that is not on screen does not draw: the toasts keep their
    // whole time for the first window that shows them.
    const bool drawn = window->isVisible();
    if (drawn)
        toasts->mark_shown();
    // Read after mark_shown, so a toast shown by this very draw starts its entry at about 0.
    const Instant now = toasts->clock().now();
    const bool reduced = m_state->options.reduced_motion ? m_state->options.reduced_motion()
                                                         : workspace::view::task_ink::reduced_motion();
    const StackColumn column = stack_column(window->size(), position());
    const std::vector<const Toast*> order = stacking_order(toasts->items(), column.top);

    std::vector<SlotFrame> frames;
    double total = 0;
    for (const Toast* toast : order) {
        frames.push_back(slot_frame(*toast, now, reduced, column.top));
        total += frames.back().height;
    }
    // In a 600 px high window the bottom edge is 586, so two full toasts start at 586 - 152 = 434.
    // Their cards cover 434 to 502 and 510 to 578: the 8 px between them is the part of each slot
    // its card does not fill.
    double y = column.top ? column.edge : column.edge - total;
    bool animating = false;
    QRegion mouse;
    std::map<std::uint64_t, ToastCard*> kept;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const Toast& toast = *order[i];
        const SlotFrame& frame = frames[i];
        animating = animating || frame.animating;
        ToastCard* card = nullptr;
        // Moves each card still in use from the old map to `kept`. What remains in the old map
        // afterwards belongs to toasts no longer in the list and is deleted below the loop. A
        // repeated push has a new id and so gets a new card.
        if (auto found = m_state->cards.find(toast.id); found != m_state->cards.end()) {
            card = found->second;
            m_state->cards.erase(found);
        } else {
            card = new ToastCard(toast, m_state->options.restart, this);
        }
        kept.emplace(toast.id, card);
        if (frame.dust) {
            card->hide();
            const QRectF slot(column.left, y, column.width, frame.height);
            m_state->dust.push_back({slot, frame.exit});
            // The mask clips painting as well as the mouse, so it has to cover the dust that
            // reaches outside its slot.
            mouse += slot.toAlignedRect().adjusted(0, -DUST_REACH, 0, DUST_REACH);
        } else {
            const QRect rect(column.left, static_cast<int>(std::lround(y + frame.card_offset)), column.width,
                             CARD_HEIGHT);
            card->place(rect);
            card->set_opacity(frame.opacity);
            card->show();
            // A card that cannot be seen must not catch clicks meant for the content under it.
            if (frame.opacity > 0)
                mouse += card->geometry();
        }
        // Advances by the slot's current height, not the card's, which is how the neighbours slide
        // together while a toast enters or leaves.
        y += frame.height;
    }
    for (auto& [id, card] : m_state->cards)
        card->deleteLater();
    m_state->cards = std::move(kept);

    // Covering the whole window makes layer coordinates equal window coordinates, which
    // stack_column's results are in.
    setGeometry(window->rect());
    if (mouse.isEmpty()) {
        // An empty mask would be no mask at all: the layer would take every click.
        hide();
    } else {
        setMask(mouse);
        show();
        raise();
        update();
    }
    // This does not depend on the layer being visible: on a toast's first frame its opacity may be
    // 0 and the layer hidden, and the timer brings the next frame. A hidden window stops the
    // timer, and its Show event starts it again through refresh.
    if (animating && drawn) {
        // Starting a running timer would begin its interval anew, so frequent refreshes, as during
        // a resize, could keep putting off the next frame.
        if (!m_state->frames.isActive())
            m_state->frames.start();
    } else {
        m_state->frames.stop();
    }
}

// Only watches: the window still handles these events itself. The raise is queued because
// ChildAdded arrives while the new child may still be under construction, and it runs once control
// is back in the event loop.
bool ToastLayer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_state->window) {
        switch (event->type()) {
        case QEvent::Resize:
        case QEvent::Show:
            refresh();
            break;
        case QEvent::ChildAdded:
            // Stay over content added after the layer.
            QMetaObject::invokeMethod(this, &QWidget::raise, Qt::QueuedConnection);
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Draws only what the last refresh stored. Cards are child widgets and paint themselves
// afterwards, so they lie over the dust.
void ToastLayer::paintEvent(QPaintEvent*)
{
    if (m_state->dust.empty())
        return;
    QPainter painter(this);
    for (const State::Dust& dust : m_state->dust)
        paint_dust(painter, dust.bounds, dust.progress);
}

// The window owns the result as its Qt parent, so the caller must not delete it after the window
// is gone.
QWidget* layer(QWidget* window, LayerOptions options)
{
    return new ToastLayer(window, std::move(options));
}

} // namespace tavrik_desktop::toast

#include "layer.moc"
#include "tavrik_desktop/toast/detail/moc_toast_layer.cpp"
