#include "tavrik_desktop/workspace/task_fields.h"

#include "tavrik_desktop/locale/locale.h"

#include <QtCore/QDate>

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
        ++begin;
        if (begin == end || *begin == '+' || *begin == '-')
            return std::nullopt;
    }
    auto [stop, failed] = std::from_chars(begin, end, value, std::chars_format::general);
    if (failed != std::errc() || stop != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace

QString value_text(const Json& value)
{
    if (value.is_null())
        return {};
    if (value.is_string())
        return from_std(value.get<std::string>());
    if (value.is_number_float()) {
        double number = value.get<double>();
        if (std::isfinite(number) && number == std::trunc(number) && std::fabs(number) < 1e15)
            return QString::number(static_cast<long long>(number));
        char buffer[64];
        auto [stop, failed] = std::to_chars(buffer, buffer + sizeof buffer, number);
        if (failed == std::errc())
            return QString::fromLatin1(buffer, static_cast<qsizetype>(stop - buffer));
    }
    return from_std(value.dump());
}

FieldEditor::FieldEditor(TaskProperty field) : m_field(std::move(field))
{
    if (has_input(m_field.kind)) {
        m_input = std::make_unique<TextInput>();
        m_input->set_text(value_text(m_field.value));
    }
}

std::variant<TaskProperty, std::string> FieldEditor::draft() const
{
    TaskProperty copy = m_field;
    if (!m_input)
        return copy;
    const QString typed = m_input->text();
    if (typed == value_text(m_field.value))
        return copy;
    const std::string trimmed = typed.trimmed().toStdString();
    switch (m_field.kind) {
    case PropertyKind::Number:
        if (trimmed.empty()) {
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
            QDate date = QDate::fromString(QString::fromStdString(trimmed), QStringLiteral("yyyy-M-d"));
            if (!date.isValid())
                return std::string(locale::tr("Podaj datę w formacie RRRR-MM-DD."));
            copy.value = date.toString(QStringLiteral("yyyy-MM-dd")).toStdString();
        }
        break;
    default:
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
