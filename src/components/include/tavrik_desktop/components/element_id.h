// The identifier of a control: a plain name, or a name with a number for the
// rows of a list ("row-3"). It becomes the widget's object name, which tests
// and the accessibility tree find it by.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrik_desktop::components {

struct ElementId {
    QString name;
    std::optional<std::uint64_t> number;

    ElementId(const char* plain) : name(QString::fromUtf8(plain)) {}
    ElementId(std::string_view plain)
        : name(QString::fromUtf8(plain.data(), static_cast<qsizetype>(plain.size())))
    {
    }
    ElementId(const std::string& plain) : ElementId(std::string_view(plain)) {}
    ElementId(QString plain) : name(std::move(plain)) {}
    ElementId(std::string_view plain, std::uint64_t n) : ElementId(plain) { number = n; }

    // "name", or "name-number".
    QString object_name() const
    {
        return number ? name + QLatin1Char('-') + QString::number(*number) : name;
    }
};

// A text shown on a control, from a Qt string or UTF-8 (locale::tr's result).
struct Text {
    QString value;

    Text(const char* utf8) : value(QString::fromUtf8(utf8)) {}
    Text(std::string_view utf8) : value(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()))) {}
    Text(const std::string& utf8) : Text(std::string_view(utf8)) {}
    Text(QString text) : value(std::move(text)) {}
};

} // namespace tavrik_desktop::components
