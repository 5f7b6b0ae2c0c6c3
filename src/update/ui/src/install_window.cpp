/*
 * Builds and shows the window that covers an install. open_install_window() reads the preferences
 * and sets the process-wide language and theme from them before it makes InstallView, whose
 * constructor already uses both. InstallView stacks a picture, a text and a spinner, paints the
 * background itself and follows later theme changes. The finished window is handed to the caller,
 * who has to delete it because it refuses to close.
 */
#include "tavrik_desktop/update/ui/install_window.h"

#include "tavrik_desktop/components/spinner.h"
#include "tavrik_desktop/icons/assets.h"
#include "tavrik_desktop/locale/language.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/preferences/preferences.h"
#include "tavrik_desktop/theme/colour.h"
#include "tavrik_desktop/theme/theme.h"

#include <QBoxLayout>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QScreen>

#include <memory>

namespace tavrik_desktop::update::ui {

namespace {

using tavrik_common::ErrorKind;
using tavrik_common::make_error;

// The user cannot close it: the install must not be cut short.
class InstallWindow final : public QWidget {
public:
    // CustomizeWindowHint turns off the default set of title bar hints, so the title and the close
    // button are asked for and minimise and maximise are left out.
    InstallWindow()
        : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    {
        setObjectName(QStringLiteral("install-window"));
        setAttribute(Qt::WA_DeleteOnClose, false);
        m_port = std::make_unique<theme::QtWindowPort>(this);
    }

    theme::QtWindowPort& port() { return *m_port; }

protected:
    // Ignoring the event makes close() return false and keeps the window visible. Deleting the
    // widget does not pass through here, which is how the gate removes it.
    void closeEvent(QCloseEvent* event) override { event->ignore(); }

private:
    // Destroyed before the QWidget base, so the port does not outlive the window it was made for.
    std::unique_ptr<theme::QtWindowPort> m_port;
};

// Falls back to default preferences when there is no path or the file does not load, so a broken
// file cannot hold up the install.
preferences::Preferences read_preferences()
{
    if (auto path = preferences::Preferences::path()) {
        if (auto loaded = preferences::Preferences::load(*path))
            return *loaded;
    }
    return {};
}

// Gives a null pixmap when the asset is missing or cannot be decoded; the label then stays blank
// but keeps its fixed size.
QPixmap picture(double ratio)
{
    QPixmap pixmap;
    if (auto bytes = icons::Assets::load("onboarding/download.png"))
        pixmap.loadFromData(reinterpret_cast<const uchar*>(bytes->data()), static_cast<uint>(bytes->size()));
    if (pixmap.isNull())
        return pixmap;
    // Rounds to the nearest device pixel: a ratio of 1.1 gives 127.6, so 128. Setting the ratio on
    // the pixmap afterwards brings it back to about 116 logical pixels, drawn sharp.
    const int side = static_cast<int>(INSTALL_PICTURE * ratio + 0.5);
    pixmap = pixmap.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

} // namespace

InstallView::InstallView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("InstallView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(INSTALL_GAP);
    // Equal stretches here and after the spinner keep the column centred vertically.
    column->addStretch(1);

    auto* image = new QLabel(this);
    image->setObjectName(QStringLiteral("picture"));
    image->setFixedSize(INSTALL_PICTURE, INSTALL_PICTURE);
    image->setAlignment(Qt::AlignCenter);
    image->setPixmap(picture(devicePixelRatioF()));
    column->addWidget(image, 0, Qt::AlignHCenter);

    // Translated once, at construction: a language set later does not change this label.
    auto* text = new QLabel(QString::fromUtf8(locale::tr("Instalowanie aktualizacji")), this);
    text->setObjectName(QStringLiteral("text"));
    text->setTextFormat(Qt::PlainText);
    text->setAlignment(Qt::AlignCenter);
    QFont font = text->font();
    font.setPixelSize(14);
    font.setWeight(QFont::Medium);
    text->setFont(font);
    column->addWidget(text, 0, Qt::AlignHCenter);

    column->addWidget(components::spinner(this), 0, Qt::AlignHCenter);
    column->addStretch(1);

    // The text follows the theme, as the kit's root view does.
    auto follow = [this, text] {
        QPalette colours = text->palette();
        colours.setColor(QPalette::WindowText, theme::to_qcolor(theme::kit().colours.foreground));
        text->setPalette(colours);
        // The background colour is read from the theme in paintEvent(), so a repaint is enough to
        // renew it.
        update();
    };
    follow();
    // The signal reports later changes, hence the direct call first. With the view as context, the
    // connection ends when the view does.
    connect(&theme::Theme::global(), &theme::Theme::changed, this, follow);
}

void InstallView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), theme::to_qcolor(theme::kit().colours.background));
}

tavrik_common::Result<QWidget*> open_install_window()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    // Checked first, so that this error leaves the language and the theme as they were.
    if (!screen)
        return make_error(ErrorKind::Other, "no screen to show the window on");

    auto window = std::make_unique<InstallWindow>();
    window->setWindowTitle(QStringLiteral("Tavrik"));
    window->setFixedSize(INSTALL_WINDOW_WIDTH, INSTALL_WINDOW_HEIGHT);

    const preferences::Preferences preferences = read_preferences();
    // false selects Polish. This and the theme must be set before the view below is constructed.
    locale::set(preferences.language == preferences::Language::English);
    theme::apply(preferences, window->port());

    auto* view = new InstallView(window.get());
    auto* root = new QVBoxLayout(window.get());
    root->setContentsMargins(0, 0, 0, 0);
    root->addWidget(view);

    // The client area is centred; a window manager's frame goes around it.
    QRect area(QPoint(0, 0), window->size());
    // With 1920x1080 available from (0, 0), the centre is (959, 539) and the 350x250 area lands at
    // (785, 415).
    area.moveCenter(screen->availableGeometry().center());
    window->setGeometry(area);
    window->show();
    window->raise();
    window->activateWindow();
    return window.release();
}

} // namespace tavrik_desktop::update::ui

#include "tavrik_desktop/update/ui/moc_install_window.cpp"
