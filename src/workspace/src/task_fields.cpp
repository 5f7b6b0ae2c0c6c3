/*
 * Holds the editable form of task properties: load_task_fields makes one FieldEditor per property,
 * in the same order. Text, number and date kinds get a text input filled from the stored value;
 * other kinds only carry the property along. draft() reads the input back and yields either the
 * property with its new value or a translated message saying what is wrong, leaving the stored
 * property unchanged.
 */
#include "tavrik_desktop/workspace/task_fields.h"

#include "tavrik_common/local_time.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/workspace/task_fields/values.h"

#include <cstdio>

#include <charconv>
#include <cmath>

namespace tavrik_desktop::workspace::task_fields {

using tavrik_common::Json;
using tavrik_markdown::task_file::PropertyKind;

namespace {

bool has_input(PropertyKind kind)
{
    return kind == PropertyKind::Text || kind == PropertyKind::Number || kind == PropertyKind::Date;
}

QString from_std(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// A decimal number with "." and an optional sign and exponent, nothing else.
std::optional<double> parse_number(const std::string& text)
{
    double value = 0;
    const char* begin = text.data();
    const char* end = begin + text.size();
    // from_chars takes a minus sign only.
    if (begin != end && *begin == '+') {
        // The plus is skipped by hand, so a second sign must be refused here: "+-5" would
        // otherwise be read as -5.
        ++begin;
        if (begin == end || *begin == '+' || *begin == '-')
            return std::nullopt;
    }
    auto [stop, failed] = std::from_chars(begin, end, value, std::chars_format::general);
    // Refuses trailing characters, as in "12x", and also "inf" and "nan", which from_chars itself
    // accepts.
    if (failed != std::errc() || stop != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace

namespace {
QString input_text(const Json& value) { return from_std(value_text(value)); }

QString placeholder(PropertyKind kind)
{
    switch (kind) {
    case PropertyKind::Number: return QStringLiteral("0");
    case PropertyKind::Date: return from_std(std::string(locale::tr("RRRR-MM-DD")));
    default: return from_std(std::string(locale::tr("Wartość")));
    }
}
} // namespace

FieldEditor::FieldEditor(TaskProperty field) : m_field(std::move(field))
{
    if (has_input(m_field.kind)) {
        m_input = std::make_unique<TextInput>(placeholder(m_field.kind));
        m_input->set_text(input_text(m_field.value));
    }
}

std::variant<TaskProperty, std::string> FieldEditor::draft() const
{
    TaskProperty copy = m_field;
    if (!m_input)
        return copy;
    const QString typed = m_input->text();
    // Untouched text returns the stored value as it is, so it is neither reparsed nor rejected,
    // even if it would not pass the checks below.
    if (typed == input_text(m_field.value))
        return copy;
    const std::string trimmed = typed.trimmed().toStdString();
    switch (m_field.kind) {
    case PropertyKind::Number:
        if (trimmed.empty()) {
            // A cleared number becomes null, while a cleared date becomes an empty string.
            copy.value = nullptr;
        } else if (auto number = parse_number(trimmed)) {
            copy.value = *number;
        } else {
            return std::string(locale::tr("Podaj liczbę."));
        }
        break;
    case PropertyKind::Date:
        if (trimmed.empty()) {
            copy.value = "";
        } else {
            auto date = tavrik_common::local_time::parse_date(trimmed);
            if (!date)
                return std::string(locale::tr("Podaj datę w formacie RRRR-MM-DD."));
            char text[16];
            // Dates are stored zero-padded: year 2024, month 3, day 5 gives 2024-03-05.
            std::snprintf(text, sizeof text, "%04d-%02d-%02d", date->year, date->month, date->day);
            copy.value = std::string(text);
        }
        break;
    default:
        // Text keeps its surrounding spaces; only numbers and dates are trimmed.
        copy.value = typed.toStdString();
        break;
    }
    return copy;
}

std::vector<FieldEditor> load_task_fields(const std::vector<TaskProperty>& fields)
{
    std::vector<FieldEditor> editors;
    editors.reserve(fields.size());
    for (const auto& field : fields)
        editors.emplace_back(field);
    return editors;
}

} // namespace tavrik_desktop::workspace::task_fields
