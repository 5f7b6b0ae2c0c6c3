// Pieces shared by the header bar and the tab strip. Internal.
#pragma once

#include "tavrik_desktop/theme/palette.h"

#include "tavrik_desktop/locale/qt_text.h"

#include <QString>
#include <QWidget>

#include <string_view>

namespace tavrik_desktop::workspace::view::detail {

// A view that refresh_view() can apply the workspace to again.
class Refreshable {
public:
    virtual ~Refreshable() = default;
    virtual void refresh() = 0;
};

// A colour slot of the kit theme as it is now.
QColor colour(theme::Hsla theme::Colours::*slot);

// A tooltip that shows `text` literally: file names may hold markup.
QString plain_tooltip(const QString& text);


// An SVG asset of the icon set drawn in the widget's foreground colour, whose
// asset can change.
class Glyph final : public QWidget {
public:
    Glyph(std::string_view path, int size, QWidget* parent = nullptr);
    void set_path(std::string_view path);
    QString path() const { return m_path; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_path;
    int m_size;
};

} // namespace tavrik_desktop::workspace::view::detail
