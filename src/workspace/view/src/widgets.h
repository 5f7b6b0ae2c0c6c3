// Small widgets of the window frame. Internal to this library.
#pragma once

#include "tavrik_desktop/locale/qt_text.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <string_view>

class QLabel;

namespace tavrik_desktop::workspace::view::detail {

// Paints one kit colour slot, looked up by name at paint time so that it
// follows every later theme apply.
class Fill : public QWidget {
public:
    explicit Fill(const char* slot, QWidget* parent = nullptr);
    void set_slot(const char* slot);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const char* m_slot;
};

// Black at an opacity over what lies below; takes every press, so nothing
// reaches the content; a click (press and release on it) runs on_click.
class Backdrop final : public QWidget {
public:
    Backdrop(double opacity, QWidget* parent);
    std::function<void()> on_click;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    double m_opacity;
    bool m_pressed = false;
};

// One line of plain text cut with an ellipsis to the width it gets, which
// may be none; the whole text is its tooltip.
class ElidedLabel final : public QWidget {
public:
    explicit ElidedLabel(QWidget* parent = nullptr);
    void set_text(const QString& text);
    const QString& text() const { return m_text; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
};

} // namespace tavrik_desktop::workspace::view::detail
