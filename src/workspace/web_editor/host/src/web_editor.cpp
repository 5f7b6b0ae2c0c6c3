// Creating a page on Qt WebEngine: the shared profile, the schemes
// dispatched by page host, the page's channel and its view.
#include "tavrik_desktop/workspace/web_editor/web_editor.h"

#include "tavrik_desktop/locale/qt_text.h"

#include "detail.h"

#include "tavrik_common/random.h"
#include "tavrik_desktop/workspace/ports.h"
#include "tavrik_desktop/workspace/web_editor/bundle.h"
#include "tavrik_desktop/workspace/web_editor/message_parts.h"
#include "tavrik_desktop/workspace/web_editor/schemes.h"

#include <QtCore/QBuffer>
#include <QtCore/QFile>
#include <QtCore/QStandardPaths>
#include <QtCore/QThreadPool>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWebChannel/QWebChannel>
#include <QtWebEngineCore/QWebEngineDownloadRequest>
#include <QtWebEngineCore/QWebEngineFileSystemAccessRequest>
#include <QtWebEngineCore/QWebEngineFullScreenRequest>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineCore/QWebEngineProfile>
#include <QtWebEngineCore/QWebEngineRegisterProtocolHandlerRequest>
#include <QtWebEngineCore/QWebEngineScript>
#include <QtWebEngineCore/QWebEngineScriptCollection>
#include <QtWebEngineCore/QWebEngineSettings>
#include <QtWebEngineCore/QWebEngineUrlRequestJob>
#include <QtWebEngineCore/QWebEngineUrlScheme>
#include <QtWebEngineCore/QWebEngineUrlSchemeHandler>
#include <QtWebEngineWidgets/QWebEngineView>

#include <algorithm>
#include <array>
#include <deque>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <unistd.h>

namespace tavrik_desktop::workspace::web_editor {

using tavrik_common::ErrorKind;
using tavrik_common::make_error;

namespace detail {

PageOrigins page_origins(const std::string& label)
{
    // Appended, not added: GCC 12 reports a false bounds warning for the
    // chained operator+ here.
    auto origin = [&label](std::string_view scheme) {
        std::string text(scheme);
        text.append("://").append(label);
        return text;
    };
    return { origin(EDITOR_SCHEME), origin(ASSET_SCHEME) };
}

} // namespace detail

namespace {

QByteArray bytes(std::string_view text)
{
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// One page's two scheme answers.
struct PageSchemes {
    EditorSchemeHandler editor;
    AssetSchemeHandler asset;
};

// A profile takes one handler per scheme: requests are dispatched by their
// host, each page's label, to that page's answers.
class SchemeRegistry {
public:
    void add(const std::string& label, const std::shared_ptr<PageSchemes>& schemes)
    {
        std::lock_guard lock(m_mutex);
        m_pages[label] = schemes;
    }
    void remove(const std::string& label)
    {
        std::lock_guard lock(m_mutex);
        m_pages.erase(label);
    }
    std::shared_ptr<PageSchemes> find(std::string_view label)
    {
        std::lock_guard lock(m_mutex);
        auto it = m_pages.find(std::string(label));
        return it == m_pages.end() ? nullptr : it->second.lock();
    }

private:
    std::mutex m_mutex;
    std::map<std::string, std::weak_ptr<PageSchemes>> m_pages;
};

SchemeRegistry& registry()
{
    static SchemeRegistry instance;
    return instance;
}

class DispatchingHandler : public QWebEngineUrlSchemeHandler {
public:
    DispatchingHandler(bool editor, QObject* parent)
        : QWebEngineUrlSchemeHandler(parent)
        , m_editor(editor)
    {
    }

    void requestStarted(QWebEngineUrlRequestJob* job) override
    {
        const QUrl url = job->requestUrl();
        const QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
        QByteArray path = url.path(QUrl::FullyEncoded).toUtf8();
        if (path.isEmpty())
            path = "/";
        const std::string_view host_text(host.constData(), static_cast<std::size_t>(host.size()));
        const std::string_view path_text(path.constData(), static_cast<std::size_t>(path.size()));
        std::shared_ptr<PageSchemes> page = registry().find(host_text);
        if (!page) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        Response response = m_editor ? page->editor.respond(host_text, path_text) : page->asset.respond(host_text, path_text);
        if (response.status != 200) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        QByteArray type;
        for (const auto& [name, value] : response.headers) {
            if (name == "Content-Type")
                type = bytes(value);
        }
        auto* buffer = new QBuffer(job);
        buffer->setData(bytes(response.body));
        job->reply(type, buffer);
    }

private:
    bool m_editor;
};

class EnginePage : public QWebEnginePage {
public:
    EnginePage(QWebEngineProfile* profile, PageOrigins origins, QObject* parent)
        : QWebEnginePage(profile, parent)
        , m_origins(std::move(origins))
    {
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override
    {
        const QByteArray text = url.toString(QUrl::FullyEncoded).toUtf8();
        return allow_navigation(std::string_view(text.constData(), static_cast<std::size_t>(text.size())), m_origins);
    }
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }

private:
    PageOrigins m_origins;
};

// From this many characters a page's message is read off the UI thread: a
// long note's text (each report of the Markdown mode, a snapshot's reply)
// held the UI thread for milliseconds a megabyte, after the channel had
// already read it once.
constexpr qsizetype CHANNEL_READ_OFF_UI_FROM = 64 * 1024;

// One thread of its own, so that a page's message never queues behind the
// background pool's long jobs (listings, task commits).
QThreadPool& channel_reading_pool()
{
    static const std::unique_ptr<QThreadPool> pool = one_thread_pool();
    return *pool;
}

// The page's message as its text, or none when unreadable.
std::optional<PageMessage> read_channel_utf8(std::string_view utf8)
{
    auto message = read_page_message(utf8);
    if (!message)
        return std::nullopt;
    return std::move(*message);
}

std::optional<PageMessage> read_channel_text(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return read_channel_utf8(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

// One message to read off the UI thread: as posted whole, or the stretches
// of its parts.
struct ChannelText {
    QString whole;
    std::optional<std::vector<std::string>> stretches;
};

std::optional<PageMessage> read_channel_message(ChannelText text)
{
    if (text.stretches)
        return read_channel_utf8(join_stretches(std::move(*text.stretches)));
    return read_channel_text(text.whole);
}

void report_dropped_parts(const std::string& dropped)
{
    if (!dropped.empty())
        detail::write_standard_error("Tavrik editor: dropped a page message sent in parts: " + dropped + "\n");
}

class ChannelHost;

// The messages of one page read off the UI thread, in the order posted.
struct ChannelReading {
    std::mutex mutex;
    std::deque<ChannelText> texts;
    // A job on the pool takes the texts one after the other until none is left.
    bool reading = false;
    // UI thread only: the host, and how many of its messages were posted
    // and not yet handed on.
    QPointer<ChannelHost> host;
    std::size_t waiting = 0;
};

// The sending end of the page's queue: window.ipc.postMessage lands here.
// The channel reads each message it carries on the UI thread, all of it, so
// the page posts a long message in parts (message_parts.h), which are put
// together and read here off the UI thread.
class ChannelHost : public QObject {
    Q_OBJECT
public:
    ChannelHost() { m_reading->host = this; }
    ~ChannelHost() override { interrupt_parts("the page was closed"); }

    std::function<void(PageMessage)> sink;
    std::function<void()> seen;

    Q_INVOKABLE void postMessage(const QString& text)
    {
        if (seen)
            seen();
        if (text.startsWith(QLatin1String(MESSAGE_PART_PREFIX.data(), static_cast<qsizetype>(MESSAGE_PART_PREFIX.size())))) {
            // A part is short: its own text is read here.
            const QByteArray utf8 = text.toUtf8();
            MessageParts::Taken taken = m_parts.take(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
            report_dropped_parts(taken.dropped);
            if (taken.stretches)
                read_off_ui(ChannelText { QString(), std::move(taken.stretches) });
            return;
        }
        interrupt_parts("a whole message came between its parts");
        // A short message behind a long one still being read waits for it:
        // the pump gets them in the order the page posted them.
        if (m_reading->waiting == 0 && text.size() < CHANNEL_READ_OFF_UI_FROM) {
            hand_on(read_channel_text(text));
            return;
        }
        read_off_ui(ChannelText { text, std::nullopt });
    }

    // The page is loaded anew: what came of a message in parts is dropped.
    void interrupt_parts(std::string_view why) { report_dropped_parts(m_parts.interrupt(why)); }

private:
    void read_off_ui(ChannelText text)
    {
        ++m_reading->waiting;
        {
            std::lock_guard lock(m_reading->mutex);
            m_reading->texts.push_back(std::move(text));
            if (std::exchange(m_reading->reading, true))
                return;
        }
        channel_reading_pool().start([reading = m_reading] {
            for (;;) {
                ChannelText next;
                {
                    std::lock_guard lock(reading->mutex);
                    if (reading->texts.empty()) {
                        reading->reading = false;
                        return;
                    }
                    next = std::move(reading->texts.front());
                    reading->texts.pop_front();
                }
                auto message = std::make_shared<std::optional<PageMessage>>();
                // Off the UI thread nothing may escape: a text that cannot
                // be read is dropped, as an unreadable one is.
                try {
                    *message = read_channel_message(std::move(next));
                } catch (const std::exception&) {
                }
                // Through the application, which outlives the host: posted
                // in order, handed on in order.
                if (auto* application = QCoreApplication::instance())
                    QMetaObject::invokeMethod(application, [reading, message] {
                        ChannelHost* host = reading->host;
                        if (!host)
                            return;
                        --reading->waiting;
                        host->hand_on(std::move(*message));
                    }, Qt::QueuedConnection);
            }
        });
    }

    void hand_on(std::optional<PageMessage> message)
    {
        // Unreadable texts are dropped without a trace.
        if (message && sink)
            sink(std::move(*message));
    }

    std::shared_ptr<ChannelReading> m_reading = std::make_shared<ChannelReading>();
    MessageParts m_parts;
};

// Accepts the window's shortcuts while the page has the focus, so that the
// key reaches the page (which posts its own message) and no window action
// fires beside it. Counts the presses the view's render widget gets: each
// reaches the page as one keydown.
class KeyFilter : public QObject {
public:
    explicit KeyFilter(QWebEngineView* view) : QObject(view), m_view(view) {}

    std::uint64_t delivered = 0;
    // The most presses the page said it had seen.
    std::uint64_t seen = 0;

    void watch(QObject* object)
    {
        if (object && object != this)
            object->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::ChildAdded) {
            auto* child = static_cast<QChildEvent*>(event)->child();
            if (child && child->isWidgetType())
                watch(child);
        } else if (event->type() == QEvent::KeyPress) {
            // A press the render widget leaves goes on to its parents: counted once.
            if (m_view && watched == m_view->focusProxy())
                ++delivered;
        } else if (event->type() == QEvent::ShortcutOverride) {
            auto* key = static_cast<QKeyEvent*>(event);
            static constexpr std::array<int, 6> KEYS = { Qt::Key_W, Qt::Key_N, Qt::Key_F, Qt::Key_Comma, Qt::Key_Q, Qt::Key_S };
            const auto modifiers = key->modifiers() & ~Qt::KeypadModifier;
            if (modifiers == Qt::ControlModifier && std::find(KEYS.begin(), KEYS.end(), key->key()) != KEYS.end()) {
                key->accept();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<QWebEngineView> m_view;
};

// The engine's view of one page.
class EngineView : public PageView {
public:
    EngineView(QWebEngineView* view, std::string label, std::shared_ptr<PageSchemes> schemes)
        : m_view(view)
        , m_label(std::move(label))
        , m_schemes(std::move(schemes))
    {
    }

    ~EngineView() override
    {
        m_dropping = true;
        if (m_view) {
            QObject::disconnect(m_view->page(), nullptr, nullptr, nullptr);
            m_view->hide();
            // Deleted on a later turn: the view may be dropped from inside
            // one of its own signals.
            m_view->deleteLater();
        }
        registry().remove(m_label);
    }

    bool evaluate(const std::string& script) override
    {
        if (!m_view || !m_loaded || m_ended)
            return false;
        if (!m_later.empty()) {
            m_later.push_back([script] { return script; });
            return true;
        }
        m_view->page()->runJavaScript(qt(script));
        return true;
    }

    bool evaluate_in_turns(std::vector<std::function<std::string()>> scripts) override
    {
        if (!m_view || !m_loaded || m_ended)
            return false;
        const bool idle = m_later.empty();
        for (auto& script : scripts)
            m_later.push_back(std::move(script));
        if (idle)
            run_next_script();
        return true;
    }

    // The page is loaded anew: the scripts still waiting were for the
    // document it leaves.
    void drop_waiting_scripts() { m_later.clear(); }

    void set_geometry(int x, int y, int width, int height) override
    {
        if (m_view)
            m_view->setGeometry(x, y, width, height);
    }

    void set_visible(bool visible) override
    {
        if (m_view)
            m_view->setVisible(visible);
    }

    bool focus() override
    {
        if (!m_view || m_ended)
            return false;
        m_view->setFocus(Qt::OtherFocusReason);
        return true;
    }

    bool release_focus() override
    {
        if (!m_view)
            return false;
        QWidget* focused = QApplication::focusWidget();
        if (focused && (focused == m_view || m_view->isAncestorOf(focused)))
            focused->clearFocus();
        if (QWidget* host = m_view->window())
            host->setFocus(Qt::OtherFocusReason);
        return true;
    }

    std::uint64_t keys_delivered() const override { return m_keys ? m_keys->delivered : 0; }
    std::uint64_t keys_seen() const override { return m_keys ? m_keys->seen : 0; }

    void run_next_script()
    {
        if (!m_view || m_ended) {
            m_later.clear();
            return;
        }
        if (m_later.empty())
            return;
        const std::function<std::string()> script = std::move(m_later.front());
        m_later.pop_front();
        m_view->page()->runJavaScript(qt(script()));
        // The next on a later turn: what waits for the UI thread meanwhile
        // gets its turn between them. Gone with this view.
        if (!m_later.empty())
            QTimer::singleShot(0, &m_turns, [this] { run_next_script(); });
    }

    // Scripts handed over in turns, the first next.
    std::deque<std::function<std::string()>> m_later;
    QObject m_turns;
    QPointer<QWebEngineView> m_view;
    std::string m_label;
    std::shared_ptr<PageSchemes> m_schemes;
    QPointer<KeyFilter> m_keys;
    bool m_loaded = false;
    bool m_ended = false;
    bool m_dropping = false;
};

void harden(QWebEngineSettings* settings)
{
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
    settings->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
    settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
}

} // namespace

void register_schemes()
{
    for (std::string_view name : { EDITOR_SCHEME, ASSET_SCHEME }) {
        QWebEngineUrlScheme scheme(bytes(name));
        scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
        scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
        QWebEngineUrlScheme::registerScheme(scheme);
    }
}

Rendering choose_rendering(bool has_gpu, std::string_view user_switches, std::string_view user_backend)
{
    Rendering rendering;
    if (has_gpu)
        return rendering;
    if (user_switches.find("-gpu") == std::string_view::npos)
        rendering.engine_switches = "--disable-gpu";
    if (user_backend.empty())
        rendering.scene_backend = "software";
    return rendering;
}

void apply_rendering()
{
    // A render node, or the device of a driver that may come without one.
    std::error_code error;
    bool has_gpu = std::filesystem::exists("/dev/nvidia0", error);
    for (const auto& node : std::filesystem::directory_iterator("/dev/dri", error))
        if (node.path().filename().string().rfind("renderD", 0) == 0)
            has_gpu = true;
    const QByteArray switches = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    const QByteArray backend = qgetenv("QT_QUICK_BACKEND");
    const Rendering rendering = choose_rendering(has_gpu, std::string_view(switches.constData(), switches.size()),
        std::string_view(backend.constData(), backend.size()));
    if (!rendering.engine_switches.empty())
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            (switches.isEmpty() ? QByteArray() : switches + ' ') + bytes(rendering.engine_switches));
    if (!rendering.scene_backend.empty())
        qputenv("QT_QUICK_BACKEND", bytes(rendering.scene_backend));
    // The engine sets this one as it starts, on the UI thread, while pool
    // threads may be reading the environment (the JPEG decoder of the
    // feature pictures does). Adding a name moves the environment's table
    // under such a reader, which then crashes; a name set here, before any
    // thread, is only given its value again then.
    if (!qEnvironmentVariableIsSet("force_s3tc_enable"))
        qputenv("force_s3tc_enable", "true");
}

tavrik_common::Result<QString> profile_folder(const QString& data_location)
{
    if (data_location.isEmpty())
        return make_error(ErrorKind::Other, "Missing LocalAppData");
    return data_location + QStringLiteral("/Tavrik Desktop/WebView2");
}

tavrik_common::VoidResult engine_may_start(
    bool root, const QString& disable_sandbox, const QString& chromium_flags, const QStringList& arguments)
{
    const QString no_sandbox = QStringLiteral("--no-sandbox");
    const bool sandbox_off = (!disable_sandbox.isEmpty() && disable_sandbox != QStringLiteral("0"))
        || chromium_flags.split(QLatin1Char(' '), Qt::SkipEmptyParts).contains(no_sandbox)
        || arguments.contains(no_sandbox);
    if (root && !sandbox_off)
        return make_error(ErrorKind::Other,
            "The editor page cannot start as the root user with its sandbox on; "
            "start Tavrik as another user, or set QTWEBENGINE_DISABLE_SANDBOX=1");
    return {};
}

tavrik_common::Result<QObject*> shared_profile()
{
    static QWebEngineProfile* profile = nullptr;
    if (profile)
        return static_cast<QObject*>(profile);
    if (auto allowed = engine_may_start(::geteuid() == 0, qEnvironmentVariable("QTWEBENGINE_DISABLE_SANDBOX"),
            qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS"), QCoreApplication::arguments());
        !allowed)
        return allowed.error();
    auto folder = profile_folder(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    if (!folder)
        return folder.error();
    // A named profile keeps its storage on disk; the engine makes the folder.
    profile = new QWebEngineProfile(QStringLiteral("Tavrik"));
    profile->setPersistentStoragePath(folder.value());
    profile->setCachePath(folder.value() + QStringLiteral("/Cache"));
    harden(profile->settings());
    QObject::connect(profile, &QWebEngineProfile::downloadRequested, profile,
        [](QWebEngineDownloadRequest* download) { download->cancel(); });
    install_scheme_handlers(*profile);
    return static_cast<QObject*>(profile);
}

void install_scheme_handlers(QWebEngineProfile& profile)
{
    profile.installUrlSchemeHandler(bytes(EDITOR_SCHEME), new DispatchingHandler(true, &profile));
    profile.installUrlSchemeHandler(bytes(ASSET_SCHEME), new DispatchingHandler(false, &profile));
}

std::shared_ptr<const void> serve_schemes(const std::string& label, EditorSchemeHandler editor,
    AssetSchemeHandler asset)
{
    auto schemes = std::make_shared<PageSchemes>(PageSchemes { std::move(editor), std::move(asset) });
    registry().add(label, schemes);
    return schemes;
}

QString ipc_script()
{
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("qwebchannel.js is missing from the Qt resources");
    return QString::fromUtf8(file.readAll()) + QStringLiteral(R"js(
(function () {
  var queue = [];
  var host = null;
  window.ipc = { postMessage: function (text) { if (host) host.postMessage(String(text)); else queue.push(String(text)); } };
  new QWebChannel(qt.webChannelTransport, function (channel) {
    host = channel.objects.host;
    queue.forEach(function (text) { host.postMessage(text); });
    queue = [];
  });
})();)js");
}

std::string WebEditor::new_label()
{
    std::array<std::uint8_t, 8> random {};
    tavrik_common::random_bytes(random);
    return "p" + tavrik_common::to_hex(random);
}

WebEditor::WebEditor(EditorScope scope, std::string label)
    : message_pump(nullptr, detail::drop_pump)
    , m_scope(scope)
    , m_host_label(std::move(label))
{
}

WebEditor::~WebEditor()
{
    // The view first: it holds the channel (the queue's sending end) and the
    // page's share of the schemes.
    webview.reset();
    tooltip_exclusion.reset();
    message_pump.reset();
    asset_mapping.reset();
    pending_snapshot.reset();
}

std::unique_ptr<WebEditor> WebEditor::assemble(EditorScope scope, std::string label, std::shared_ptr<AssetMapping> mapping,
    std::unique_ptr<PageView> view, QWidget& window, QObject& owner, MessageHandler handler)
{
    std::unique_ptr<WebEditor> page(new WebEditor(scope, std::move(label)));
    page->webview = std::move(view);
    page->asset_mapping = std::move(mapping);
    page->message_pump.reset(new detail::MessagePump(owner, window, std::move(handler)));
    return page;
}

tavrik_common::Result<std::unique_ptr<WebEditor>> WebEditor::with_messages(
    QWidget& window, QObject& owner, MessageHandler handler, PageLanguage language, EditorScope scope)
{
    auto profile_object = shared_profile();
    if (!profile_object)
        return profile_object.error();
    auto* profile = static_cast<QWebEngineProfile*>(profile_object.value());

    std::string label = new_label();
    const PageOrigins origins = detail::page_origins(label);
    AssembledPage assembled = assemble_page(language, scope, origins);
    auto mapping = std::make_shared<AssetMapping>();
    auto schemes = std::make_shared<PageSchemes>(PageSchemes {
        EditorSchemeHandler(std::move(assembled.html), std::string(editor_style_sheet()),
            editor_script(), label),
        AssetSchemeHandler(mapping, label) });
    registry().add(label, schemes);

    auto* view = new QWebEngineView(&window);
    view->hide();
    auto* page_object = new EnginePage(profile, origins, view);
    QObject::connect(page_object, &QWebEnginePage::featurePermissionRequested, page_object,
        [page_object](const QUrl& origin, QWebEnginePage::Feature feature) {
            page_object->setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
        });
    QObject::connect(page_object, &QWebEnginePage::fullScreenRequested, page_object,
        [](QWebEngineFullScreenRequest request) { request.reject(); });
    QObject::connect(page_object, &QWebEnginePage::fileSystemAccessRequested, page_object,
        [](QWebEngineFileSystemAccessRequest request) { request.reject(); });
    QObject::connect(page_object, &QWebEnginePage::registerProtocolHandlerRequested, page_object,
        [](QWebEngineRegisterProtocolHandlerRequest request) { request.reject(); });

    auto* channel = new QWebChannel(page_object);
    auto* host = new ChannelHost;
    host->setParent(channel);
    channel->registerObject(QStringLiteral("host"), host);
    page_object->setWebChannel(channel);
    QWebEngineScript ipc;
    ipc.setName(QStringLiteral("tavrik-ipc"));
    ipc.setInjectionPoint(QWebEngineScript::DocumentCreation);
    ipc.setWorldId(QWebEngineScript::MainWorld);
    ipc.setRunsOnSubFrames(false);
    ipc.setSourceCode(ipc_script());
    page_object->scripts().insert(ipc);
    view->setPage(page_object);

    auto* filter = new KeyFilter(view);
    filter->watch(view);
    if (view->focusProxy())
        filter->watch(view->focusProxy());

    auto engine_view = std::make_unique<EngineView>(view, label, schemes);
    EngineView* raw_view = engine_view.get();
    raw_view->m_keys = filter;
    std::unique_ptr<WebEditor> record
        = assemble(scope, label, mapping, std::move(engine_view), window, owner, std::move(handler));

    QPointer<detail::MessagePump> pump(record->message_pump.get());
    QPointer<KeyFilter> keys(filter);
    host->sink = [pump, keys](PageMessage message) {
        if (keys && message.keys)
            keys->seen = std::max(keys->seen, *message.keys);
        if (pump)
            pump->deliver(std::move(message));
    };
    // A page that posts has its document: scripts reach it from now on.
    host->seen = [raw_view] { raw_view->m_loaded = true; };
    QObject::connect(page_object, &QWebEnginePage::loadFinished, view, [raw_view, filter, view](bool ok) {
        if (ok)
            raw_view->m_loaded = true;
        filter->watch(view->focusProxy());
    });
    // A page loaded anew counts its presses from none, and posts no more
    // parts of a message it had begun.
    QObject::connect(page_object, &QWebEnginePage::loadStarted, view, [filter, view, raw_view, parts = QPointer<ChannelHost>(host)] {
        if (parts)
            parts->interrupt_parts("the page was loaded anew");
        raw_view->drop_waiting_scripts();
        filter->delivered = 0;
        filter->seen = 0;
        filter->watch(view->focusProxy());
    });
    QObject::connect(page_object, &QWebEnginePage::renderProcessTerminated, view,
        [raw_view, pump](QWebEnginePage::RenderProcessTerminationStatus, int) {
            if (raw_view->m_dropping)
                return;
            raw_view->m_ended = true;
            // The page says so itself, as its own error; the owner's handler
            // decides what that means for its page.
            if (pump) {
                pump->post(PageMessage { std::nullopt, posted::Failure { "render process ended" }, std::nullopt });
            }
        });
    page_object->load(QUrl(qt(start_url(origins))));
    return record;
}

tavrik_common::Result<std::unique_ptr<WebEditor>> WebEditor::create(
    QWidget& window, Workspace& workspace, PageLanguage language, EditorScope scope)
{
    auto record = with_messages(window, workspace, workspace_handler(scope), language, scope);
    if (!record)
        return record;
    // A workspace page whose render process ends is given up by the
    // workspace itself (the page's handlers never see it), on a later turn:
    // the page must not be dropped inside the engine's own signal.
    auto* engine_view = static_cast<EngineView*>(record.value()->webview.get());
    QPointer<Workspace> weak(&workspace);
    std::weak_ptr<AssetMapping> cell = record.value()->asset_mapping;
    QWebEnginePage* page_object = engine_view->m_view->page();
    QObject::disconnect(page_object, &QWebEnginePage::renderProcessTerminated, nullptr, nullptr);
    QObject::connect(page_object, &QWebEnginePage::renderProcessTerminated, engine_view->m_view,
        [engine_view, weak, cell](QWebEnginePage::RenderProcessTerminationStatus, int) {
            if (engine_view->m_dropping)
                return;
            engine_view->m_ended = true;
            QTimer::singleShot(0, weak.data(), [weak, cell] {
                auto mapping = cell.lock();
                if (weak && mapping)
                    detail::page_ended(*weak, mapping);
            });
        });
    return record;
}

} // namespace tavrik_desktop::workspace::web_editor

#include "web_editor.moc"
