/*
 * Puts the file dialogs on the screen and ties them to their models. QtFileViews opens a modal
 * window and moves the model into the widget built inside it, which owns it from then on. Clicks
 * are passed to the model; its `changed` signal leads to refresh(), which reads the state back
 * into the widgets, and `close_requested` closes the modal window. That window is held through a
 * QPointer, since it may be gone when the model asks for it.
 */
#include "tavrik_desktop/workspace/files/view/dialogs.h"

#include "tavrik_desktop/components/button.h"
#include "tavrik_desktop/components/input.h"
#include "tavrik_desktop/icons/icon.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/modal/confirm.h"
#include "tavrik_desktop/modal/modal.h"
#include "tavrik_desktop/theme/colour.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/files/new_document.h"
#include "tavrik_desktop/workspace/files/prompts.h"
#include "tavrik_desktop/workspace/files/views.h"
#include "tavrik_desktop/locale/qt_text.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

namespace tavrik_desktop::workspace::files::view {

namespace {

// Takes the name of a colour rather than the colour, so each call reads the theme as it is now and
// a repaint after a theme change is enough.
QColor colour(theme::Hsla theme::Colours::*slot)
{
    return theme::to_qcolor(theme::kit().colours.*slot);
}

QFont sized(QFont font, int pixels, int weight = QFont::Normal)
{
    font.setPixelSize(pixels);
    font.setWeight(QFont::Weight(weight));
    return font;
}

// A label that never reads its text as rich text or mnemonics, in a colour
// of the theme read when the theme changes.
QLabel* plain_label(const QString& text, int pixels, int weight, theme::Hsla theme::Colours::*slot)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setFont(sized(label->font(), pixels, weight));
    // Run once now and again on each theme change. The label is the connection's context, so the
    // connection ends with it and `apply` never meets a deleted label.
    auto apply = [label, slot] {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, colour(slot));
        label->setPalette(palette);
    };
    apply();
    QObject::connect(&theme::Theme::global(), &theme::Theme::changed, label, apply);
    return label;
}

// Menu items and buttons must never turn a name's "&" into a mnemonic.
QString literal(QString text)
{
    // Qt shows a doubled "&" as a single one: "R&D" becomes "R&&D" here and reads "R&D" on the
    // button.
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// Gives the input the focus as the modal window shows. The modal frame gives
// its root the focus just before it shows the window; a later turn of the
// event loop can come after the window is active, and the keys typed
// meanwhile would reach the root instead of the field.
class FocusOnShow final : public QObject {
public:
    // A child of the window it watches, so it goes with the window if that is never shown.
    FocusOnShow(QWidget* window, TextInput* input) : QObject(window), m_input(input) { window->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched == parent()) {
            // Removed at the first show, so hiding and showing the window again does not pull the
            // focus back to the input.
            watched->removeEventFilter(this);
            if (m_input)
                m_input->focus();
            // Not a plain delete, because the object is still inside its own event filter.
            deleteLater();
        }
        // The event is only watched; the window has to go on handling it.
        return false;
    }

private:
    QPointer<TextInput> m_input;
};

// Chooses by whether the window is on the screen. A hidden one will still send a show event to
// wait for; a visible one won't, so the focus is set at the next turn of the event loop.
void focus_later(QWidget* window, TextInput* input)
{
    if (!window->isVisible()) {
        new FocusOnShow(window, input);
        return;
    }
    QPointer<TextInput> model(input);
    // The window as context cancels the call if it is destroyed first; the QPointer covers an
    // input that dies while the window lives.
    QTimer::singleShot(0, window, [model] {
        if (model)
            model->focus();
    });
}

// The name dialog: one input, an error line and two buttons. It keeps no state of its own; the
// form holds the text, the error and what submitting does.
class NameDialog final : public QWidget {
public:
    NameDialog(std::unique_ptr<FileForm> form, QWidget* window) : m_form(std::move(form))
    {
        setObjectName(QStringLiteral("file-form"));
        QPointer<QWidget> modal_window(window);
        // Looked up at each call instead of being stored, so the form gets the workspace window as
        // it is now, or null once the modal window or its owner has gone.
        m_form->owner = [modal_window]() -> QWidget* {
            if (!modal_window)
                return nullptr;
            const modal::OwnerTarget target = modal::owner_target(modal_window);
            return target.gone ? nullptr : target.window;
        };
        auto* body = new QWidget;
        auto* column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        column->addWidget(components::text_field(m_form->input.get(), "file-name"));
        m_error = plain_label({}, 13, QFont::Normal, &theme::Colours::danger);
        m_error->setObjectName(QStringLiteral("file-form-error"));
        m_error->setWordWrap(true);
        column->addWidget(m_error);
        // Takes up the spare height, so the input and the error stay at the top.
        column->addStretch(1);
        auto* confirm = components::button::primary("confirm", m_form->confirm_label());
        connect(confirm, &QPushButton::clicked, this, [this] { m_form->submit(); });
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(modal::form(body, modal::actions({ modal::cancel_button(), confirm })));
        // The form reports a new error this way, so a failed submit shows up without the click
        // handler looking at a result.
        connect(m_form.get(), &FileForm::changed, this, [this] { refresh(); });
        connect(m_form.get(), &FileForm::close_requested, this, [modal_window] {
            if (modal_window)
                modal::close(modal_window);
        });
        // Nothing has signalled a change yet, so the first state is read by hand; otherwise an
        // empty error line would take up space.
        refresh();
        focus_later(window, m_form->input.get());
    }

private:
    void refresh()
    {
        m_error->setText(m_form->error ? QString::fromStdString(*m_form->error) : QString());
        // A hidden widget gets no room in the layout, so the line takes space only while there is
        // an error.
        m_error->setVisible(m_form->error.has_value());
    }

    std::unique_ptr<FileForm> m_form;
    QLabel* m_error;
};

// One kind's card: checkable, drawn from the palette.
class KindCard final : public QAbstractButton {
public:
    explicit KindCard(DocumentKind kind) : m_kind(kind)
    {
        setObjectName(QStringLiteral("new-document-type-%1").arg(int(kind)));
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        // Asks Qt to repaint when the pointer enters or leaves; the fill in paintEvent() depends
        // on underMouse().
        setAttribute(Qt::WA_Hover);
        setFocusPolicy(Qt::StrongFocus);
        setFixedHeight(58);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        const KindInfo& info = kind_info(kind);
        // The Canvas label is shown as it stands, without going through the translation.
        setText(kind == DocumentKind::Canvas ? qt(info.label) : qt(locale::tr(info.label)));
        connect(&theme::Theme::global(), &theme::Theme::changed, this, [this] { update(); });
    }
    DocumentKind kind() const { return m_kind; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool chosen = isChecked();
        // Moved in by half a pixel because a pen one pixel wide is centred on its path. A card 200
        // by 58 gets a path from 0.5 to 199.5 and from 0.5 to 57.5, so the outline fills whole
        // pixels and is not cut off.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const bool focused = hasFocus();
        // Being chosen changes both fill and border, the pointer only the fill and the keyboard
        // focus only the border, so the three can be told apart.
        QColor fill = chosen || underMouse() ? colour(&theme::Colours::list_active) : colour(&theme::Colours::secondary);
        painter.setPen(QPen(chosen || focused ? colour(&theme::Colours::primary) : colour(&theme::Colours::border), 1));
        painter.setBrush(fill);
        painter.drawRoundedRect(box, 8, 8);

        const KindInfo& info = kind_info(m_kind);
        // Icons are rendered for the screen's scale, so they stay sharp on a scaled display.
        const qreal ratio = devicePixelRatioF();
        const int left = 14;
        painter.drawPixmap(QPointF(left, (height() - 16) / 2.0),
            icons::icon_pixmap("icons/" + std::string(info.icon) + ".svg", 16, colour(&theme::Colours::link), ratio));
        const int text_left = left + 16 + 12;
        const int mark = 17;
        // Leaves room for the mark and its margins. On a card 400 wide the text runs from 14 + 16
        // + 12 = 42 to 400 - 14 - 17 - 12 = 357, so it has 315 pixels.
        const int text_right = width() - 14 - mark - 12;
        painter.setPen(colour(&theme::Colours::foreground));
        painter.setFont(sized(font(), 14, QFont::DemiBold));
        painter.drawText(QRect(text_left, 10, text_right - text_left, 20), Qt::AlignLeft | Qt::AlignVCenter, text());
        painter.setPen(colour(&theme::Colours::muted_foreground));
        painter.setFont(sized(font(), 12));
        // Measured after the smaller font is set, since the painter's metrics follow its current
        // font; a text that is too long ends in "…".
        const QString description = painter.fontMetrics().elidedText(qt(locale::tr(info.description)), Qt::ElideRight,
            text_right - text_left);
        painter.drawText(QRect(text_left, 30, text_right - text_left, 18), Qt::AlignLeft | Qt::AlignVCenter,
            description);

        // The path is 16 across and the one-pixel outline makes it 17, the width kept free on the
        // right.
        const QRectF circle(width() - 14 - mark + 0.5, (height() - mark) / 2.0 + 0.5, mark - 1, mark - 1);
        if (chosen) {
            painter.setPen(QPen(colour(&theme::Colours::primary), 1));
            painter.setBrush(colour(&theme::Colours::primary));
            painter.drawEllipse(circle);
            // The tick is 12 pixels wide, so starting 6 left of and 6 above the centre puts it in
            // the middle.
            painter.drawPixmap(QPointF(circle.center().x() - 6, circle.center().y() - 6),
                icons::icon_pixmap("icons/check.svg", 12, colour(&theme::Colours::primary_foreground), ratio));
        } else {
            painter.setPen(QPen(colour(&theme::Colours::muted_foreground), 1));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(circle);
        }
    }

private:
    DocumentKind m_kind;
};

// The new-document dialog: name, kind, notebook and folder. The choices live in the model, and
// each control is set from it in refresh() rather than from the click that changed it.
class NewDocumentDialog final : public QWidget {
public:
    NewDocumentDialog(std::unique_ptr<NewDocument> dialog, QWidget* window) : m_model(std::move(dialog))
    {
        setObjectName(QStringLiteral("new-document"));
        QPointer<QWidget> modal_window(window);
        m_model->owner = [modal_window]() -> QWidget* {
            if (!modal_window)
                return nullptr;
            const modal::OwnerTarget target = modal::owner_target(modal_window);
            return target.gone ? nullptr : target.window;
        };
        auto caption = [](std::string_view text) {
            return plain_label(qt(locale::tr(text)), 14, QFont::DemiBold, &theme::Colours::foreground);
        };
        auto* body = new QWidget;
        auto* column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(12);

        auto* name_block = new QVBoxLayout;
        name_block->setSpacing(4);
        name_block->addWidget(caption("Nazwa dokumentu"));
        name_block->addWidget(components::text_field(m_model->name.get(), "new-document-name"));
        column->addLayout(name_block);

        auto* kind_block = new QVBoxLayout;
        kind_block->setSpacing(8);
        kind_block->addWidget(caption("Typ dokumentu"));
        for (DocumentKind kind : DOCUMENT_KINDS) {
            auto* card = new KindCard(kind);
            // The click only tells the model which kind is wanted; which card is shown as checked
            // is settled in refresh().
            connect(card, &QAbstractButton::clicked, this, [this, kind] { m_model->choose_kind(kind); });
            kind_block->addWidget(card);
            m_cards.push_back(card);
        }
        column->addLayout(kind_block);

        auto* location_block = new QVBoxLayout;
        location_block->setSpacing(8);
        // Builds one caption with its dropdown button and returns the button. The caption is
        // remembered too, because the width they share is known only when both rows exist.
        auto location_row = [&](std::string_view label, const char* id) {
            auto* row = new QHBoxLayout;
            row->setSpacing(12);
            auto* text = plain_label(qt(locale::tr(label)), 14, QFont::Normal, &theme::Colours::foreground);
            m_captions.push_back(text);
            row->addWidget(text);
            auto* button = components::button::dropdown(id);
            button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            row->addWidget(button, 1);
            location_block->addLayout(row);
            return button;
        };
        m_notebook = location_row("Zeszyt", "new-document-notebook");
        m_folder = location_row("Folder", "new-document-folder");
        // 64 px, or what the longer caption needs in the language shown.
        int caption_width = 64;
        for (QLabel* caption : m_captions)
            caption_width = std::max(caption_width, caption->sizeHint().width());
        // One width for both captions lines the two buttons up. Captions of 50 and 60 pixels both
        // get 64; with 50 and 70 both get 70.
        for (QLabel* caption : m_captions)
            caption->setFixedWidth(caption_width);
        connect(m_notebook, &QPushButton::clicked, this, [this] {
            // Asked for at each click, so the menu shows the notebooks as the model knows them at
            // that moment.
            const LocationChoices choices = m_model->notebook_menu();
            location_menu(m_notebook, choices, [this](std::size_t index) { m_model->pick_notebook(index); });
        });
        connect(m_folder, &QPushButton::clicked, this, [this] {
            const LocationChoices choices = m_model->folder_menu();
            // The pick comes back as an index, which fits only the list the menu was made from.
            // The callback therefore keeps its own copy of that list and hands it back along with
            // the index.
            const std::vector<NotebookPath> list = m_model->folder_list();
            location_menu(m_folder, choices, [this, list](std::size_t index) { m_model->pick_folder(list, index); });
        });
        column->addLayout(location_block);

        m_error = plain_label({}, 14, QFont::Normal, &theme::Colours::danger);
        m_error->setObjectName(QStringLiteral("new-document-error"));
        m_error->setWordWrap(true);
        column->addWidget(m_error);
        column->addStretch(1);

        auto* create = components::button::primary("create-document", locale::tr("Utwórz"));
        connect(create, &QPushButton::clicked, this, [this] { m_model->submit(); });
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(modal::form(body, modal::actions({ modal::cancel_button(), create })));

        connect(m_model.get(), &NewDocument::changed, this, [this] { refresh(); });
        connect(m_model.get(), &NewDocument::close_requested, this, [modal_window] {
            if (modal_window)
                modal::close(modal_window);
        });
        refresh();
        focus_later(window, m_model->name.get());
    }

private:
    // A popup of the labels with the current one checked; a pick calls
    // `picked` with its index.
    void location_menu(QPushButton* button, const LocationChoices& choices, std::function<void(std::size_t)> picked)
    {
        auto* menu = new QMenu(this);
        // The menu is made anew for each click; without this each one would stay on as a child of
        // the dialog until that closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->setObjectName(QStringLiteral("location-menu"));
        for (std::size_t i = 0; i < choices.labels.size(); ++i) {
            QAction* item = menu->addAction(literal(choices.labels[i]));
            // Only the current item shows a mark; the others stay plain.
            if (i == choices.current) {
                item->setCheckable(true);
                item->setChecked(true);
            }
            // Both values are copied, since popup() returns at once and this function is long over
            // when an item is picked.
            connect(item, &QAction::triggered, this, [picked, i] { picked(i); });
        }
        // At least as wide as its button, and opened 2 pixels below it, so it looks like a part of
        // the dropdown.
        menu->setMinimumWidth(button->width());
        menu->popup(button->mapToGlobal(QPoint(0, button->height() + 2)));
    }

    // The one place where the model's state reaches the widgets: run once on building and again on
    // each `changed`.
    void refresh()
    {
        for (KindCard* card : m_cards)
            card->setChecked(card->kind() == m_model->kind);
        const LocationChoices notebooks = m_model->notebook_menu();
        // The model has to give at least one label and a `current` within the list, even when the
        // menu is disabled; at() throws otherwise.
        m_notebook->setText(literal(notebooks.labels.at(notebooks.current)));
        m_notebook->setEnabled(notebooks.enabled);
        const LocationChoices folders = m_model->folder_menu();
        m_folder->setText(literal(folders.labels.at(folders.current)));
        m_folder->setEnabled(folders.enabled);
        m_error->setText(m_model->error ? QString::fromStdString(*m_model->error) : QString());
        m_error->setVisible(m_model->error.has_value());
    }

    std::unique_ptr<NewDocument> m_model;
    std::vector<KindCard*> m_cards;
    std::vector<QLabel*> m_captions;
    QPushButton* m_notebook;
    QPushButton* m_folder;
    QLabel* m_error;
};

// The views used by the application. Each call opens its window and returns nothing; results come
// back through the callback or through the model that was handed over.
class QtFileViews final : public FileViews {
public:
    void confirm(QWidget& window, const modal::Question& question, std::function<void()> confirmed) override
    {
        // The kit's callback gets two widgets that the file operations have no use for, so they
        // are dropped here.
        modal::confirm(&window, &window, question,
            [confirmed = std::move(confirmed)](QWidget&, QWidget*) { confirmed(); });
    }
    void open_name_form(QWidget& window, std::unique_ptr<FileForm> form) override
    {
        modal::Options options;
        options.title = qt(form->title());
        options.size = QSize(NAME_DIALOG_WIDTH, NAME_DIALOG_HEIGHT);
        // The form pads and scrolls its own body.
        options.bare = true;
        // A dialog that cannot open drops the form with the holder.
        auto shared = std::make_shared<std::unique_ptr<FileForm>>(std::move(form));
        // Sharing the holder keeps this lambda copyable, which a captured unique_ptr would
        // prevent. The form is moved out when the content is built, so the builder can do its work
        // only once.
        modal::open_view(&window, options, [shared](QWidget* modal_window) {
            return name_dialog(std::move(*shared), modal_window);
        });
    }
    void open_new_document(QWidget& window, std::unique_ptr<NewDocument> dialog) override
    {
        modal::Options options;
        options.title = qt(locale::tr("Nowy dokument"));
        options.size = QSize(NEW_DOCUMENT_WIDTH, NEW_DOCUMENT_HEIGHT);
        options.bare = true;
        auto shared = std::make_shared<std::unique_ptr<NewDocument>>(std::move(dialog));
        // The model travels as in open_name_form(): held until the modal window exists, then owned
        // by the dialog in it.
        modal::open_view(&window, options, [shared](QWidget* modal_window) {
            return new_document_dialog(std::move(*shared), modal_window);
        });
    }
    void show_trash_preview(QWidget& window, const TrashPreview& preview) override
    {
        open_trash_preview(window, preview);
    }
};

} // namespace

// The widget is returned without a parent, for the caller to place. `window` serves only to find
// the owner, set the focus and close.
QWidget* name_dialog(std::unique_ptr<FileForm> form, QWidget* window)
{
    return new NameDialog(std::move(form), window);
}

QWidget* new_document_dialog(std::unique_ptr<NewDocument> dialog, QWidget* window)
{
    return new NewDocumentDialog(std::move(dialog), window);
}

std::shared_ptr<FileViews> qt_file_views()
{
    return std::make_shared<QtFileViews>();
}

void install()
{
    // Goes into the same process-wide slot that tests fill with their own views, so the file
    // operations need not know about widgets.
    set_file_views(qt_file_views());
}

} // namespace tavrik_desktop::workspace::files::view
