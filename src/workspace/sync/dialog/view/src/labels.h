// What the sync dialog's page and its storage card draw alike.
#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPalette>
#include <QString>

namespace tavrik_desktop::workspace::sync::detail {

// Lengths in rem; one rem is a fixed 16 px, as in the other views.
inline int rem(double value) { return static_cast<int>(value * 16 + 0.5); }

// A word-wrapped plain-text label of `pixels` and `weight` in `colour`.
inline QLabel* plain_label(const QString& text, int pixels, int weight, const QColor& colour)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPixelSize(pixels);
    font.setWeight(QFont::Weight(weight));
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

} // namespace tavrik_desktop::workspace::sync::detail
