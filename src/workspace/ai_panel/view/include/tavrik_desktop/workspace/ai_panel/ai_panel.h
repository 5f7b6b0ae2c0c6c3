// The AI panel: the local server's switch, its address with a copy action
// and one copy button per AI client's setup command; shown in the window's
// "MCP" dialog and on the settings window's MCP page. It reads its window's
// workspace on every refresh and sends the clicks to the panel's model.
// UI thread only.
#pragma once

#include "tavrik_desktop/workspace/ai_panel/panel.h"

#include <QtWidgets/QWidget>

#include <memory>

class QAbstractButton;
class QLabel;
class QPushButton;

namespace tavrik_desktop::workspace::view::settings {
class EmbeddedView;
}

namespace tavrik_desktop::workspace::ai_panel {

class AiPanel final : public QWidget {
    Q_OBJECT
public:
    explicit AiPanel(Workspace& workspace, QWidget* parent = nullptr);
    ~AiPanel() override;

    AiPanelState& state() { return m_state; }
    const AiPanelState& state() const { return m_state; }
    // Where copies go: the system clipboard unless a test replaces it.
    // On X11 the text stays only while the application runs, unless a
    // clipboard manager keeps it.
    Clipboard clipboard;

    // Reads the workspace and the state into the widgets.
    void refresh();

private:
    void switch_clicked();
    void apply_style();

    AiPanelState m_state;
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};

// A new panel for the settings window's MCP page, holding `workspace` weakly.
std::unique_ptr<view::settings::EmbeddedView> ai_settings_panel(Workspace& workspace);
// Makes the settings window build its MCP page with ai_settings_panel.
void install_settings_page();

// The "MCP" dialog of `window` (470 × 360, the panel in the scrolling
// "mcp-settings-scroll"); nothing when the window has a dialog or prompt
// open already.
void open_ai_panel(Workspace& workspace, QWidget& window);

} // namespace tavrik_desktop::workspace::ai_panel
