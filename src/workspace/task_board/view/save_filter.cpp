/*
 * Builds the dialog that names a filter before it is saved, and registers how it opens. install()
 * hands set_save_filter_opener a callback, which opens a modal whose builder makes a
 * SaveFilterView that owns the SaveFilter model. The name goes through the model's own text input,
 * and the save button calls save() on the model, where a true result closes the modal. Errors come
 * back through the model's changed signal, which runs refresh(), as a theme change does.
 */
#include "tavrik_desktop/workspace/task_board/views.h"
#include "tavrik_desktop/locale/qt_text.h"

#include "tavrik_desktop/components/button.h"
#include "tavrik_desktop/components/input.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/modal/modal.h"
#include "tavrik_desktop/theme/colour.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/task_board/filters.h"
#include "tavrik_desktop/workspace/text_input.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

namespace tavrik_desktop::workspace::task_board {


namespace {

constexpr int DIALOG_WIDTH = 360;
constexpr int DIALOG_HEIGHT = 165;

QColor colour(theme::Hsla theme::Colours::*slot) { return theme::to_qcolor(theme::kit().colours.*slot); }

// Works on a copy of the label's palette, so that only the text colour changes and the other roles
// stay as they were.
void paint_text(QLabel* label, theme::Hsla theme::Colours::*slot)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour(slot));
    label->setPalette(palette);
}

class SaveFilterView final : public QWidget {
public:
    SaveFilterView(std::unique_ptr<SaveFilter> dialog, QWidget* window) : m_dialog(std::move(dialog))
    {
        setObjectName(QStringLiteral("save-filter-form"));
        auto* body = new QWidget;
        auto* column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);
        m_label = new QLabel(qt(locale::tr("Nazwa filtra")));
        m_label->setTextFormat(Qt::PlainText);
        column->addWidget(m_label);
        m_input = components::text_field(m_dialog->name_input.get(), "filter-name");
        column->addWidget(m_input);
        m_error = new QLabel;
        m_error->setObjectName(QStringLiteral("save-filter-error"));
        m_error->setTextFormat(Qt::PlainText);
        m_error->setWordWrap(true);
        column->addWidget(m_error);
        column->addStretch(1);

        auto* save = components::button::primary("save-filter", locale::tr("Zapisz"));
        // Enter in the name does not save: only the button does.
        save->setAutoDefault(false);
        save->setDefault(false);
        QPushButton* cancel = modal::cancel_button();
        cancel->setAutoDefault(false);
        // When save() returns false the modal stays open with the typed name in it, and refresh()
        // shows the model's error once changed arrives.
        connect(save, &QPushButton::clicked, this, [this] {
            if (m_dialog->save())
                modal::close(this);
        });
        connect(m_dialog.get(), &SaveFilter::changed, this, [this] { refresh(); });
        connect(&theme::Theme::global(), &theme::Theme::changed, this, [this] { refresh(); });

        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(modal::form(body, modal::actions({ cancel, save })));
        refresh();

        // The name takes the focus once the window is up.
        QPointer<TextInput> input(m_dialog->name_input.get());
        // The zero delay puts the call on the next turn of the event loop. The window is the
        // timer's context when there is one, otherwise this view; if that object is destroyed
        // first, the call is dropped.
        QTimer::singleShot(0, window ? static_cast<QObject*>(window) : this, [input] {
            if (input)
                input->focus();
        });
    }

private:
    // Colours are read afresh on each run because the palettes hold plain values that do not
    // follow the theme. Without an error the label is hidden as well as emptied, so it takes no
    // room in the column.
    void refresh()
    {
        paint_text(m_label, &theme::Colours::foreground);
        paint_text(m_error, &theme::Colours::danger);
        m_error->setText(m_dialog->error ? qt(*m_dialog->error) : QString());
        m_error->setVisible(m_dialog->error.has_value());
    }

    std::unique_ptr<SaveFilter> m_dialog;
    QLabel* m_label = nullptr;
    QLineEdit* m_input = nullptr;
    QLabel* m_error = nullptr;
};

} // namespace

QWidget* save_filter_view(std::unique_ptr<SaveFilter> dialog, QWidget* window)
{
    return new SaveFilterView(std::move(dialog), window);
}

void install()
{
    set_save_filter_opener([](QWidget* window, std::unique_ptr<SaveFilter> dialog) {
        if (!window)
            return;
        modal::Options options;
        options.title = qt(locale::tr("Zapisz filtr"));
        options.size = QSize(DIALOG_WIDTH, DIALOG_HEIGHT);
        // The form pads and scrolls its own body.
        options.bare = true;
        // A lambda that captures a unique_ptr by move cannot be copied; the shared_ptr around it
        // makes the builder copyable. The first run of the builder moves the dialog out and leaves
        // the slot null, so it can serve one view only.
        auto shared = std::make_shared<std::unique_ptr<SaveFilter>>(std::move(dialog));
        modal::open_view(window, options, [shared](QWidget* modal_window) {
            return save_filter_view(std::move(*shared), modal_window);
        });
    });
}

} // namespace tavrik_desktop::workspace::task_board
