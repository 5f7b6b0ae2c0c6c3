// The install window shown while a staged release is installed: a picture,
// "Installing update" and a spinner on the theme's background. It cannot be
// closed by the user; the gate removes it. UI thread only.
#pragma once

#include "tavrik_common/result.h"

#include <QWidget>

namespace tavrik_desktop::update::ui {

inline constexpr int INSTALL_WINDOW_WIDTH = 350;
inline constexpr int INSTALL_WINDOW_HEIGHT = 250;
inline constexpr int INSTALL_PICTURE = 116;
inline constexpr int INSTALL_GAP = 12;

// The window's root view: stateless, drawn from the active theme.
class InstallView final : public QWidget {
    Q_OBJECT

public:
    explicit InstallView(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Makes and shows the install window: the preferences' language and theme
// (the defaults, in Polish, when they cannot be read), centred on the
// primary screen. An error when there is no screen to show it on.
tavrik_common::Result<QWidget*> open_install_window();

} // namespace tavrik_desktop::update::ui
