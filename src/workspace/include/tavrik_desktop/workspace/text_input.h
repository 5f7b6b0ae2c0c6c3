// Model objects of the kit's inputs: the view draws them and forwards the
// user's keys; the workspace reads and sets their values and subscribes to
// their events. QtCore only.
#pragma once

#include <QtCore/QDate>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <cstdint>
#include <optional>

namespace tavrik_desktop::workspace {

class TextInput : public QObject {
    Q_OBJECT
public:
    explicit TextInput(QString placeholder = {}, QObject* parent = nullptr)
        : QObject(parent), m_placeholder(std::move(placeholder)) {}

    const QString& text() const { return m_text; }
    // Replaces the value; emits text_changed when it differs.
    void set_text(const QString& text);
    // Replaces `removed` code units at `position` by `inserted` in place (a
    // long text is not copied while nothing else holds it) and emits
    // text_changed; an edit outside the text, or one that changes nothing,
    // is ignored.
    void edit_text(int position, int removed, const QString& inserted);
    // Changes with every change of the text; two changes never share one,
    // in this input or another. Zero for an input never given a text.
    std::uint64_t revision() const { return m_revision; }
    // How the text of this revision came from that of revision `from`.
    struct Edit {
        std::uint64_t from = 0;
        int position = 0;
        QString removed;
        int added = 0;
    };
    // The edit that made this revision; none when the text was set whole.
    const std::optional<Edit>& last_edit() const { return m_last_edit; }
    const QString& placeholder() const { return m_placeholder; }
    // The code-editor mode's language ("markdown"); empty for a plain input.
    const QString& code_language() const { return m_code_language; }
    void set_code_language(QString language) { m_code_language = std::move(language); }

    // The view reports keys and focus through these.
    void press_enter(bool secondary_modifier) { emit enter_pressed(secondary_modifier); }
    void lose_focus() { emit focus_lost(); }
    // Asks the view to give the input the keyboard focus.
    void focus() { emit focus_requested(); }

signals:
    void text_changed();
    void enter_pressed(bool secondary_modifier);
    void focus_lost();
    void focus_requested();

private:
    QString m_text;
    QString m_placeholder;
    QString m_code_language;
    std::uint64_t m_revision = 0;
    std::optional<Edit> m_last_edit;
};

// The kit's date picker (the inspector's deadline day): a selected day (or
// none) and the month shown.
class DatePickerState : public QObject {
    Q_OBJECT
public:
    explicit DatePickerState(QDate today, QObject* parent = nullptr)
        : QObject(parent), m_month(today.year(), today.month(), 1) {}

    const std::optional<QDate>& selected() const { return m_selected; }
    void select(std::optional<QDate> day);
    QDate month() const { return m_month; }

signals:
    void changed();

private:
    std::optional<QDate> m_selected;
    QDate m_month;
};

} // namespace tavrik_desktop::workspace
