// The Notebooks page: the owner window's notebooks, the open one marked,
// switching to another and opening a further folder. It reads the owner on
// every refresh and rebuilds its rows only when the list or the open one
// changed; it changes the owner only through the owner's own commands.
#include "tavrik_desktop/workspace/view/settings/settings_window.h"

#include "tavrik_desktop/components/button.h"
#include "tavrik_desktop/components/settings_card.h"
#include "tavrik_desktop/icons/icon.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/locale/qt_text.h"
#include "tavrik_desktop/modal/modal.h"
#include "tavrik_desktop/theme/colour.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/feature_state.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/setup/commands.h"
#include "tavrik_desktop/workspace/sidebar.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QtCore/QPointer>
#include <QtGui/QResizeEvent>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace tavrik_desktop::workspace::view::settings {

namespace {

// One line that ends in "…" when it does not fit.
class ElidedLine final : public QLabel {
public:
    explicit ElidedLine(QString text)
        : m_full(std::move(text))
    {
        setTextFormat(Qt::PlainText);
        // An ignored horizontal size hint keeps a long path from widening the row; the layout sets
        // the width and the text is cut to it.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setMinimumWidth(0);
        setText(m_full);
    }
    // The label's own text() may be the shortened form; this is the whole one.
    const QString& full() const { return m_full; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        // Cuts from the full text and not from the text shown, so a line that was shortened gets
        // its letters back when it widens.
        const QString shown = fontMetrics().elidedText(m_full, Qt::ElideRight, width());
        // Setting a label's text can cause another layout pass, so an unchanged text is left
        // alone.
        if (shown != text())
            setText(shown);
    }

private:
    QString m_full;
};

// What the page shows of the owner.
struct Listed {
    std::vector<std::filesystem::path> roots;
    // An index into `roots`; none without an open session or when the open root is not in the
    // list.
    std::optional<std::size_t> active;
    // The refresh compares two of these to decide whether the rows must be rebuilt, so anything a
    // row shows of the owner belongs in this struct.
    friend bool operator==(const Listed&, const Listed&) = default;
};

// Takes a fresh snapshot on each call. With the owner gone it is empty, which the page shows like
// an owner without notebooks.
Listed listed(const Settings& settings)
{
    Listed out;
    const Workspace* owner = settings.owner;
    if (!owner)
        return out;
    for (const auto& root : sidebar_roots(*owner))
        out.roots.push_back(root.get());
    if (owner->session) {
        const auto& open = owner->session->notebook().root();
        // Stops at the first match, so at most one row is marked. With roots /a and /b and /b
        // open, `active` becomes 1.
        for (std::size_t i = 0; i < out.roots.size() && !out.active; ++i)
            if (same_path(out.roots[i], open))
                out.active = i;
    }
    return out;
}

QString path_text(const std::filesystem::path& path)
{
    return QString::fromStdString(path.string());
}

// The last component; the whole path for a root such as "/".
QString folder_name(std::filesystem::path path)
{
    // A trailing slash leaves the filename empty: "/data/Notes/" first becomes "/data/Notes" and
    // gives "Notes". "/" has no relative part, so it stays as it is and the whole path is returned
    // below.
    if (path.filename().empty() && path.has_relative_path())
        path = path.parent_path();
    const std::string name = path.filename().string();
    return name.empty() ? path_text(path) : QString::fromStdString(name);
}

// Stands where the other rows have their button. page_style() colours it and its label through the
// object name, so the two must change together.
QWidget* mark_active()
{
    auto* mark = new QWidget;
    mark->setObjectName(QStringLiteral("notebook-active"));
    auto* layout = new QHBoxLayout(mark);
    layout->setContentsMargins(0, 0, 4, 0);
    layout->setSpacing(4);
    layout->addWidget(icons::icon("icons/check.svg", 14));
    auto* text = new QLabel(qt(locale::tr("Aktywny")));
    text->setTextFormat(Qt::PlainText);
    layout->addWidget(text);
    return mark;
}

// Runs `work` on the owner workspace in the owner's window, unless the
// settings window is busy or the owner went.
template<typename Work>
void on_owner(QWidget* from, const QPointer<Settings>& settings, Work work)
{
    // A null pointer means that the settings entity was destroyed while its button still existed.
    if (!settings || settings->busy())
        return;
    // The lambda holds a guarded pointer and tests it again just before the work, along with the
    // target window. `work` itself is only borrowed, so it is valid no longer than this call.
    QPointer<Workspace> owner = settings->owner;
    (void)modal::with_owner(from, [owner, &work](QWidget* target) {
        if (owner && target)
            work(*owner, *target);
    });
}

// Returns a row without a parent; the caller's layout gives it one. `index` makes the button's id
// distinct and marks the first row.
QWidget* notebook_row(const std::filesystem::path& root, std::size_t index, bool active,
    const QPointer<Settings>& settings)
{
    auto* row = new QFrame;
    row->setObjectName(QStringLiteral("notebook-row"));
    // The style sheet reads this property to leave out the line above the first row. It is set
    // before the row is shown, so no second styling is needed.
    row->setProperty("first", index == 0);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(12);

    auto* box = new QFrame;
    box->setObjectName(QStringLiteral("notebook-icon-box"));
    box->setFixedSize(32, 32);
    auto* inside = new QHBoxLayout(box);
    inside->setContentsMargins(0, 0, 0, 0);
    inside->addWidget(icons::icon("icons/book.svg", 18), 0, Qt::AlignCenter);
    layout->addWidget(box, 0, Qt::AlignVCenter);

    const QString path = path_text(root);
    auto* texts = new QWidget;
    // The path serves as the object name, which lets a row be found by its notebook.
    texts->setObjectName(path);
    // Tool tips may take their text for rich text, so characters such as "<" in a folder name are
    // escaped.
    texts->setToolTip(path.toHtmlEscaped());
    auto* column = new QVBoxLayout(texts);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* name = new ElidedLine(folder_name(root));
    name->setObjectName(QStringLiteral("notebook-name"));
    QFont semibold = name->font();
    semibold.setWeight(QFont::DemiBold);
    name->setFont(semibold);
    column->addWidget(name);
    auto* shown = new ElidedLine(path);
    shown->setObjectName(QStringLiteral("notebook-path"));
    column->addWidget(shown);
    // The stretch gives the texts all the width that the icon and the button leave, and that width
    // decides where the two lines are cut.
    layout->addWidget(texts, 1);

    if (active) {
        layout->addWidget(mark_active(), 0, Qt::AlignVCenter);
    } else {
        auto* open = components::button::secondary(components::ElementId("open-notebook", index),
            qt(locale::tr("Otwórz")), false);
        // The lambda keeps its own copy of the path, since the reference passed in points into a
        // list that a later refresh replaces. With the button as context, the connection ends when
        // the row is deleted.
        QObject::connect(open, &QPushButton::clicked, open, [open, settings, root] {
            on_owner(open, settings,
                [&root](Workspace& owner, QWidget&) { navigation::switch_notebook(owner, root); });
        });
        layout->addWidget(open, 0, Qt::AlignVCenter);
    }
    return row;
}

// Takes a pointer to a colour member and reads it from the theme in use at the time of the call.
// The form with alpha keeps translucent colours in the style sheet.
QString colour_of(theme::Hsla theme::Colours::* member)
{
    return theme::to_qcolor(theme::kit().colours.*member).name(QColor::HexArgb);
}

// Built anew on each refresh, so a changed theme gives a different string, and that is how the
// page notices it.
QString page_style()
{
    const auto& colours = theme::kit().colours;
    QColor tint = theme::to_qcolor(colours.muted_foreground);
    // The icon box gets the muted text colour at 12 % opacity, so it follows the theme without a
    // colour of its own.
    tint.setAlphaF(0.12f);
    return QStringLiteral(
        "#notebooks-title, #notebook-path, #notebook-active, #notebook-active QLabel, #notebooks-empty,"
        " #notebook-icon-box, #notebook-icon-box QWidget { color: %1; }"
        "#notebooks-title, #notebooks-empty { font-size: 12px; }"
        "#notebook-path { font-size: 12px; }"
        "#notebook-icon-box { background: %2; border-radius: 6px; }"
        "QFrame#notebook-row { border: none; border-top: 1px solid %3; background: transparent; }"
        "QFrame#notebook-row[first=\"true\"] { border-top: none; }")
        .arg(colour_of(&theme::Colours::muted_foreground), tint.name(QColor::HexArgb),
            colour_of(&theme::Colours::border));
}

} // namespace

// Builds the fixed parts once, the header and an empty card, and leaves the texts and rows to a
// refresh function that runs here and again on the window's later refreshes.
QWidget* notebooks(SettingsWindow& window)
{
    QPointer<Settings> weak(&window.settings());
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("settings-notebooks"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel;
    title->setObjectName(QStringLiteral("notebooks-title"));
    title->setTextFormat(Qt::PlainText);
    header->addWidget(title, 0, Qt::AlignVCenter);
    header->addStretch(1);
    auto* add = components::button::icon("add-notebook", "plus", locale::tr("Otwórz zeszyt"), false);
    // Goes through on_owner like the rows' buttons, so nothing happens while a sync runs or after
    // the owner is gone.
    QObject::connect(add, &QPushButton::clicked, add, [add, weak] {
        on_owner(add, weak, [](Workspace& owner, QWidget& target) { setup::choose_folder(owner, target); });
    });
    header->addWidget(add, 0, Qt::AlignVCenter);
    column->addLayout(header);

    QFrame* card = components::settings_card();
    column->addWidget(card);

    // What the rows now show. It starts as none, not as an empty list, so the first refresh builds
    // the card even without notebooks. It is shared because the window keeps a copy of the refresh
    // function, and both copies must see the same state.
    auto shown = std::make_shared<std::optional<Listed>>();
    // The widgets are captured as plain pointers, so the function may run only while the page
    // exists; the entity is guarded and tested first.
    auto refresh = [page, title, card, weak, shown] {
        if (!weak)
            return;
        const QString style = page_style();
        // Setting a style sheet restyles the page and its children, so it is done only when the
        // text differs.
        if (page->styleSheet() != style)
            page->setStyleSheet(style);
        Listed now = listed(*weak);
        // Written before the early return below, so the heading follows a change of language even
        // when the list is the same. Three notebooks give "Otwarte zeszyty · 3".
        title->setText(qt(locale::tr("Otwarte zeszyty")) + QStringLiteral(" \u00b7 ")
            + QString::number(now.roots.size()));
        // Leaving equal rows in place keeps a button alive between press and release when a
        // refresh comes in between.
        if (*shown == now)
            return;
        QLayout* rows = card->layout();
        // takeAt hands over the layout item but not its widget, so each is disposed of separately,
        // until the layout is empty and returns null.
        while (QLayoutItem* item = rows->takeAt(0)) {
            // Deleted later, not at once, because this refresh may have been set off by a click on
            // a button in one of these rows.
            if (QWidget* old = item->widget())
                old->deleteLater();
            delete item;
        }
        if (now.roots.empty()) {
            auto* empty = new QLabel(qt(locale::tr("Otwórz folder, aby dodać pierwszy zeszyt.")));
            empty->setObjectName(QStringLiteral("notebooks-empty"));
            empty->setTextFormat(Qt::PlainText);
            empty->setWordWrap(true);
            empty->setContentsMargins(12, 12, 12, 12);
            rows->addWidget(empty);
        }
        // Comparing the optional with an index is false when it holds none, so then every row gets
        // its button.
        for (std::size_t i = 0; i < now.roots.size(); ++i)
            rows->addWidget(notebook_row(now.roots[i], i, now.active == i, weak));
        *shown = std::move(now);
    };
    // Fills the page before it is returned; registering the function afterwards keeps it up to
    // date.
    refresh();
    window.on_refresh(refresh);
    return page;
}

} // namespace tavrik_desktop::workspace::view::settings
