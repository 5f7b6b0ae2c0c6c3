/*
 * Builds a scrolled card with a picture, a title, two hints and a button, and turns a press of
 * that button into a stored flag. The scroll area asks Page for its height at a width, Page asks
 * Card, and each resize places the parts again with the same sums. Picture paints the image it has
 * and hands a missing size to a background job. A press runs finish, which sets the workspace's
 * flag and notifies before the record is written; the job's answer then merges what was stored or
 * takes the flag back. Jobs work on copies and reach widgets or the workspace through guarded
 * pointers in their answers.
 */
#include "tavrik_desktop/workspace/feature_intro/feature_intro_view.h"

#include "tavrik_desktop/components/button.h"
#include "tavrik_desktop/icons/assets.h"
#include "tavrik_desktop/icons/icon.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/locale/qt_text.h"
#include "tavrik_desktop/theme/palette.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/feature_intro/completed.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace tavrik_desktop::workspace::feature_intro {

namespace {

// The card's inner measures, in logical px.
constexpr int PICTURE_WIDTH = 960;
// Used with PICTURE_WIDTH as a ratio: the picture is as wide as the card, and its height follows
// as 331/960 of that.
constexpr int PICTURE_HEIGHT = 331;
constexpr int PICTURE_RADIUS = 12;
constexpr int TITLE_SIZE = 24;
constexpr int TITLE_ABOVE = 28;
constexpr int TITLE_BELOW = 20;
constexpr int HINT_GAP = 14;
constexpr int ICON_SIZE = 18;
// Centres the icon in the first text line: 2 above, 18 of icon and 2 below make the 22 of
// HINT_LINE_HEIGHT.
constexpr int ICON_DROP = 2;
constexpr int ICON_TEXT_GAP = 12;
constexpr int HINT_TEXT_SIZE = 14;
constexpr int HINT_LINE_HEIGHT = 22;
constexpr int BUTTON_ABOVE = 28;
// A floor, not a fixed height: a button whose size hint is taller keeps its own height.
constexpr int BUTTON_HEIGHT = 34;

struct Hint {
    const char* icon;
    std::string_view text;
};

// The strings here must be literals or live as long: the picture's path is kept as a bare pointer
// by Picture and as a map key by illustration.
struct Intro {
    const char* picture;
    std::string_view title;
    std::array<Hint, 2> hints;
    std::string_view button;
};

// The Polish sources; tr() is called when a card is built.
Intro intro_of(bool calendar)
{
    if (calendar)
        return { "onboarding/calendar.jpg", "Zaplanuj miesiąc",
            { { { "icons/calendar.svg", "Ustaw termin zadania, aby pojawiło się w kalendarzu." },
                { "icons/columns-2.svg", "Wybierz dzień, aby zobaczyć jego zadania w panelu po prawej." } } },
            "Pokaż kalendarz" };
    return { "onboarding/tasks.jpg", "Twoje zadania w jednym miejscu",
        { { { "icons/list-checks.svg", "Zaznacz zadanie jako gotowe, a zmiana pojawi się też w jego dokumencie." },
            { "icons/list-filter.svg", "Zapisz często używany filtr, aby wracać do niego z panelu bocznego." } } },
        "Pokaż zadania" };
}

// A name the theme does not know gives an invalid QColor rather than a null dereference.
QColor slot(const char* name)
{
    const theme::Hsla* colour = theme::kit().colours.slot(name);
    return colour ? theme::to_qcolor(*colour) : QColor();
}

// A widget whose colour role follows every theme apply.
void follow_theme(QWidget* widget, QPalette::ColorRole role, const char* colour)
{
    // Starts from the widget's current palette, so the roles not named here keep their colours.
    // The name is held as a pointer, so it must be a literal.
    auto apply = [widget, role, colour] {
        QPalette palette = widget->palette();
        palette.setColor(role, slot(colour));
        widget->setPalette(palette);
        widget->update();
    };
    apply();
    // The widget is the connection's context, so Qt drops the connection when the widget dies and
    // the captured raw pointer is not used after that.
    QObject::connect(&theme::Theme::global(), &theme::Theme::changed, widget, apply);
}

// The illustrations, decoded once per process and kept; any thread.
QImage illustration(const char* asset)
{
    // Held through the decoding too: a second job asking for the same picture waits and then finds
    // it, instead of decoding it again.
    static std::mutex guard;
    static std::map<std::string_view, QImage> decoded;
    std::lock_guard lock(guard);
    auto found = decoded.find(asset);
    if (found == decoded.end()) {
        QImage image;
        if (auto bytes = icons::Assets::load(asset)) {
            // fromRawData does not copy, so the bytes must outlive the reader; both end with this
            // block, after read has made its own image.
            QByteArray data = QByteArray::fromRawData(bytes->data(), static_cast<qsizetype>(bytes->size()));
            QBuffer buffer(&data);
            buffer.open(QIODevice::ReadOnly);
            QImageReader reader(&buffer, "JPG");
            image = reader.read();
        }
        // A picture that is missing or cannot be decoded is stored as a null image, so it is not
        // tried again in this process.
        found = decoded.emplace(asset, std::move(image)).first;
    }
    return found->second;
}

// The illustration at its width and the aspect ratio of the picture, with
// rounded corners, drawn pixel for pixel. Decoding and scaling it take
// longer than a frame: they run on the background executor, once per size
// and device pixel ratio, and the picture shows once its image is there
// (until then, and while a new size is made, the last one made stands in).
class Picture final : public QWidget {
public:
    Picture(const char* asset, std::function<void(BackgroundJob)> run) : m_asset(asset), m_run(std::move(run))
    {
        setObjectName(QStringLiteral("feature-intro-picture"));
        setAttribute(Qt::WA_TranslucentBackground);
    }

    // Rounds to the nearest pixel by adding half the divisor. A width of 480 gives (158880 + 480)
    // / 960 = 166, and 360 gives 119640 / 960 = 124.
    static int height_for(int width) { return (width * PICTURE_HEIGHT + PICTURE_WIDTH / 2) / PICTURE_WIDTH; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const qreal ratio = devicePixelRatioF();
        // The image is made in device pixels: 480 x 166 logical px at a ratio of 1.5 become 720 x
        // 249. QPixmap::size counts device pixels as well, so the comparison below is like with
        // like.
        const QSize pixels(qRound(width() * ratio), qRound(height() * ratio));
        if (pixels.isEmpty())
            return;
        if (m_scaled.size() != pixels)
            ask(pixels, ratio);
        // Nothing is drawn before the first image arrives. An image of another size goes on to be
        // stretched over the rectangle.
        if (m_scaled.isNull())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), PICTURE_RADIUS, PICTURE_RADIUS);
        painter.setClipPath(shape);
        painter.drawPixmap(rect(), m_scaled);
    }

private:
    void ask(const QSize& pixels, qreal ratio)
    {
        // Painting can happen many times before the answer comes; remembering the size asked keeps
        // that to one job. It also means that a picture which failed to load is not asked for
        // again at the same size. Without an executor no image is made.
        if (m_asked == pixels || !m_run)
            return;
        m_asked = pixels;
        QPointer<Picture> self(this);
        // The job captures values and a QPointer, not `this`, since the widget may be deleted
        // while it runs. It works on QImage, which Qt allows off the UI thread; the QPixmap needs
        // that thread and is made in the answer.
        m_run([self, asset = m_asset, pixels, ratio]() -> std::function<void()> {
            const QImage source = illustration(asset);
            // An empty function means there is nothing to deliver.
            if (source.isNull())
                return {};
            QImage scaled = source.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            return [self, pixels, ratio, scaled = std::move(scaled)] {
                // A later size asked meanwhile takes its place.
                if (!self || self->m_asked != pixels)
                    return;
                self->m_scaled = QPixmap::fromImage(scaled);
                // Set after the conversion, so that the pixmap's logical size matches the widget's
                // and it is drawn without another scaling.
                self->m_scaled.setDevicePixelRatio(ratio);
                self->update();
            };
        });
    }

    const char* m_asset;
    std::function<void(BackgroundJob)> m_run;
    QSize m_asked;
    QPixmap m_scaled;
};

// Wrapped plain text whose lines stand HINT_LINE_HEIGHT apart, each
// centred in its line box, so that the first line sits beside the icon.
class HintText final : public QWidget {
public:
    explicit HintText(QString text) : m_text(std::move(text))
    {
        setObjectName(QStringLiteral("feature-intro-hint"));
        // The text is painted, not held in a label, so this name is how assistive tools, and the
        // tests, can read it.
        setAccessibleName(m_text);
        QFont font = this->font();
        font.setPixelSize(HINT_TEXT_SIZE);
        setFont(font);
        follow_theme(this, QPalette::WindowText, "foreground");
    }

    // At least one line box, even if the layout yields no line. Three wrapped lines give 66 px.
    int height_for(int width) const { return HINT_LINE_HEIGHT * std::max(1, line_count(width)); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        QTextLayout layout(m_text, font());
        // Must use the same font and width as line_count did, or the painted lines would not fit
        // the height set by Card.
        lay_out(layout, width());
        layout.draw(&painter, QPointF(0, 0));
    }

private:
    int line_count(int width) const
    {
        QTextLayout layout(m_text, font());
        return lay_out(layout, width);
    }

    // Shared by measuring and painting, so both break the text at the same places. Returns the
    // number of lines.
    static int lay_out(QTextLayout& layout, int width)
    {
        QTextOption option;
        // Breaks between words where it can, and inside a word that is wider than the column, so
        // text does not run out at the side.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        int lines = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // QTextLine wants a positive width; the column is 0 wide when the card has no more
            // room than the icon and its gap.
            line.setLineWidth(std::max(1, width));
            const qreal inset = (HINT_LINE_HEIGHT - line.height()) / 2;
            line.setPosition(QPointF(0, lines * HINT_LINE_HEIGHT + inset));
            ++lines;
        }
        layout.endLayout();
        return lines;
    }

    QString m_text;
};

// The card: every part placed by hand for its width, so that the numbers
// hold exactly and its height follows its width.
class Card final : public QWidget {
public:
    Card(const Intro& intro, std::function<void(BackgroundJob)> run)
    {
        setObjectName(QStringLiteral("feature-intro-card"));
        m_picture = new Picture(intro.picture, std::move(run));
        // The parts have no layout; as children of the card they move with it and are deleted with
        // it.
        m_picture->setParent(this);

        m_title = new QLabel(qt(locale::tr(intro.title)), this);
        m_title->setObjectName(QStringLiteral("feature-intro-title"));
        m_title->setTextFormat(Qt::PlainText);
        m_title->setWordWrap(true);
        m_title->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        QFont title_font = m_title->font();
        title_font.setPixelSize(TITLE_SIZE);
        title_font.setWeight(QFont::DemiBold);
        m_title->setFont(title_font);
        follow_theme(m_title, QPalette::WindowText, "foreground");

        m_hints = new QWidget(this);
        m_hints->setObjectName(QStringLiteral("feature-intro-hints"));
        for (std::size_t i = 0; i < intro.hints.size(); ++i) {
            m_icons[i] = icons::icon(intro.hints[i].icon, ICON_SIZE, m_hints);
            // Uses the role the icon widget itself names as its foreground, so the colour lands
            // where that widget looks for it.
            follow_theme(m_icons[i], m_icons[i]->foregroundRole(), "primary");
            m_texts[i] = new HintText(qt(locale::tr(intro.hints[i].text)));
            m_texts[i]->setParent(m_hints);
        }

        m_button = components::button::primary("finish-feature-intro", qt(locale::tr(intro.button)), this);
        m_button->setMinimumHeight(BUTTON_HEIGHT);
    }

    QPushButton* button() const { return m_button; }

    // Places the parts for `width` and gives the card's height.
    int place(int width)
    {
        int y = 0;
        const int picture = Picture::height_for(width);
        m_picture->setGeometry(0, y, width, picture);
        y += picture + TITLE_ABOVE;

        const int title = m_title->heightForWidth(width);
        m_title->setGeometry(0, y, width, title);
        y += title + TITLE_BELOW;

        const int hints_width = std::min(HINTS_WIDTH, width);
        // Never negative, for a card narrower than the icon and gap. A 400 px column leaves 400 -
        // 18 - 12 = 370 for the text.
        const int text_width = std::max(0, hints_width - ICON_SIZE - ICON_TEXT_GAP);
        int hint_y = 0;
        for (std::size_t i = 0; i < m_texts.size(); ++i) {
            if (i > 0)
                hint_y += HINT_GAP;
            m_icons[i]->move(0, hint_y + ICON_DROP);
            const int text = m_texts[i]->height_for(text_width);
            m_texts[i]->setGeometry(ICON_SIZE + ICON_TEXT_GAP, hint_y, text_width, text);
            // A row is at least as high as the dropped icon, 20 px, so the next hint cannot
            // overlap it.
            hint_y += std::max(text, ICON_DROP + ICON_SIZE);
        }
        m_hints->setGeometry((width - hints_width) / 2, y, hints_width, hint_y);
        y += hint_y + BUTTON_ABOVE;

        const QSize button = m_button->sizeHint().expandedTo(m_button->minimumSize());
        // Wide button texts are held to the card's width, so the left edge does not become
        // negative.
        const int button_width = std::min(button.width(), width);
        m_button->setGeometry((width - button_width) / 2, y, button_width, button.height());
        y += button.height();
        return y;
    }

    // The height `place` would give, without moving anything.
    int height_for(int width) const
    {
        const int hints_width = std::min(HINTS_WIDTH, width);
        const int text_width = std::max(0, hints_width - ICON_SIZE - ICON_TEXT_GAP);
        int hints = 0;
        for (std::size_t i = 0; i < m_texts.size(); ++i)
            hints += (i > 0 ? HINT_GAP : 0) + std::max(m_texts[i]->height_for(text_width), ICON_DROP + ICON_SIZE);
        const QSize button = m_button->sizeHint().expandedTo(m_button->minimumSize());
        return Picture::height_for(width) + TITLE_ABOVE + m_title->heightForWidth(width) + TITLE_BELOW + hints
            + BUTTON_ABOVE + button.height();
    }

private:
    Picture* m_picture = nullptr;
    QLabel* m_title = nullptr;
    QWidget* m_hints = nullptr;
    std::array<QWidget*, 2> m_icons {};
    std::array<HintText*, 2> m_texts {};
    QPushButton* m_button = nullptr;
};

int card_width(int area_width)
{
    // An area of 1024 gives the full 480, one of 400 gives 360, and one under 40 gives 0 instead
    // of a negative width.
    return std::clamp(area_width - 2 * AREA_PADDING_X, 0, CARD_WIDTH);
}

// The scrolled page: the card centred in what the padding leaves, both ways;
// as tall as the card needs when the area is shorter.
class Page final : public QWidget {
public:
    Page(const Intro& intro, std::function<void(BackgroundJob)> run) : m_card(new Card(intro, std::move(run)))
    {
        m_card->setParent(this);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // QScrollArea looks at this flag in the size policy before it calls heightForWidth on a
        // resizable widget; the override alone would not be enough.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    Card* card() const { return m_card; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        return m_card->height_for(card_width(width)) + 2 * AREA_PADDING_Y;
    }
    QSize sizeHint() const override { return QSize(CARD_WIDTH + 2 * AREA_PADDING_X, heightForWidth(CARD_WIDTH)); }
    // No least size, so the scroll area can make the page as narrow as its viewport; the needed
    // height comes from heightForWidth.
    QSize minimumSizeHint() const override { return QSize(0, 0); }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        const int width = card_width(this->width());
        const int height = m_card->place(width);
        // Space left after both paddings and the card; 0 when the area is too short, which pins
        // the card to the top padding and leaves the rest to scrolling.
        const int free = std::max(0, this->height() - 2 * AREA_PADDING_Y - height);
        m_card->setGeometry((this->width() - width) / 2, AREA_PADDING_Y + free / 2, width, height);
    }

private:
    Card* m_card;
};

} // namespace

void finish(Workspace& workspace, bool calendar)
{
    // Serves twice: it starts the error line, and on a later success it tells this card's error
    // from another operation's.
    std::string prefix(locale::tr("Nie udało się zapisać wprowadzenia"));
    prefix += ": ";
    // With nowhere to store the record, the flag lives in this workspace and a new window shows
    // the card again.
    if (!workspace.preferences_path) {
        (void)workspace.feature_intros.finish(calendar, std::nullopt);
        workspace.notify();
        return;
    }
    // The card goes at once; the record's write ends in a flush that a busy
    // disk holds for milliseconds or more, so it runs on its port and a
    // failure brings the card back with the error.
    (calendar ? workspace.feature_intros.calendar : workspace.feature_intros.tasks) = true;
    workspace.notify();
    // The window may close before the write ends. The job therefore takes a copy of the path and
    // does not touch the workspace; the answer checks the pointer first.
    QPointer<Workspace> weak(&workspace);
    workspace.ports().run_intro_write(
        [weak, calendar, prefix = std::move(prefix), path = *workspace.preferences_path]() -> std::function<void()> {
            Completed stored;
            tavrik_common::VoidResult finished;
            {
                // Windows finishing cards at once each read the record
                // their write replaces: one after another, none is lost.
                static std::mutex intro_record_lock;
                std::lock_guard lock(intro_record_lock);
                // Fills `stored` from the record along with this card's flag, so a flag that
                // another window wrote is kept and comes back in the answer.
                finished = stored.finish(calendar, path);
            }
            return [weak, calendar, prefix, finished = std::move(finished), stored] {
                if (!weak)
                    return;
                Workspace& w = *weak;
                if (!finished) {
                    (calendar ? w.feature_intros.calendar : w.feature_intros.tasks) = false;
                    w.error = prefix + finished.error().message;
                } else {
                    // What the record holds, with what this window finished
                    // meanwhile.
                    w.feature_intros.tasks = w.feature_intros.tasks || stored.tasks;
                    // Flags are joined with "or", so an answer can add a finished card but cannot
                    // bring one back that was finished while the job ran.
                    w.feature_intros.calendar = w.feature_intros.calendar || stored.calendar;
                    if (w.error && w.error->starts_with(prefix))
                        // The card that failed before is gone now: its
                        // failure no longer holds.
                        w.error.reset();
                }
                w.notify();
            };
        });
}

// The area is returned without a parent, so the caller has to own it or place it in a widget that
// does.
QWidget* feature_intro_view(Workspace& workspace, bool calendar)
{
    const Intro intro = intro_of(calendar);
    auto* area = new QScrollArea;
    area->setObjectName(QStringLiteral("feature-introduction"));
    area->setFrameShape(QFrame::NoFrame);
    // Lets the area resize the page to its viewport, which is what triggers the placing in
    // Page::resizeEvent.
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The area lies on the content's own colour.
    area->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; border: none; }"
                                       " QScrollArea > QWidget > QWidget { background: transparent; }"));
    area->viewport()->setAutoFillBackground(false);
    // The card gets its own copy of the executor function and needs no workspace afterwards.
    auto* page = new Page(intro, workspace.ports().run_in_background);
    page->setAutoFillBackground(false);
    area->setWidget(page);

    QPointer<Workspace> weak(&workspace);
    // With the area as context the connection ends with the card; the QPointer covers the other
    // order, a workspace that goes first.
    QObject::connect(page->card()->button(), &QPushButton::clicked, area, [weak, calendar] {
        if (weak)
            finish(*weak, calendar);
    });
    return area;
}

} // namespace tavrik_desktop::workspace::feature_intro
