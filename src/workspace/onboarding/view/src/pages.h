// The wizard's pages: the skeleton shared by every step (the form column
// and the illustration panel), the footer, and the Welcome and Choice
// bodies. A page is built for one (step, uploading) and refreshed in place
// from the wizard on every render.
#pragma once

#include "tavrik_desktop/workspace/onboarding/wizard.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <functional>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tavrik_desktop::workspace::onboarding::view {

class Page final : public QWidget {
public:
    Page(Wizard& wizard, Shown shown, QWidget* parent);
    const Shown& shown() const { return m_shown; }
    // Texts in the current language, enabled states, footer lines, colours.
    void refresh();

private:
    void welcome(QWidget* column);
    void choice(QWidget* column);
    void email(QWidget* column);
    void code(QWidget* column);
    void account(QWidget* column);
    void notebook(QWidget* column);
    void restore(QWidget* column);
    void profile(QWidget* column);
    // The location row: the chosen place (elided to the row's width) or
    // "Wybierz folder", and "pick-folder", which opens the folder picker.
    QWidget* location(QWidget* column);
    // The kit's text field look, following the theme.
    QLineEdit* styled(QLineEdit* edit);
    // The primary button "setup-next": the translated caption, disabled
    // during a browser sign-in or while `gate` holds; a click submits.
    QPushButton* next(const char* caption, bool (*gate)(const Wizard&), QWidget* column);
    // A click handler that reaches the wizard only while it exists.
    std::function<void()> action(std::function<void(Wizard&)> operation);

    QPointer<Wizard> m_wizard;
    Shown m_shown;
    QLabel* m_illustration = nullptr;
    // Everything refresh() updates.
    std::vector<std::function<void(Wizard&)>> m_refreshers;
};

} // namespace tavrik_desktop::workspace::onboarding::view
