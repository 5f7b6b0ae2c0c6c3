// Loads the bundled editor page in Qt WebEngine with the two custom schemes
// and a minimal host: the page must start, take a session and answer a
// snapshot without a console error.
#include "tavrik_desktop/workspace/web_editor/web_editor.h"
#include "tavrik_desktop/workspace/web_editor/bundle.h"
#include "tavrik_desktop/workspace/web_editor/message.h"
#include "tavrik_desktop/workspace/web_editor/page.h"
#include "tavrik_desktop/workspace/web_editor/scheme_handlers.h"
#include "tavrik_desktop/workspace/web_editor/schemes.h"
#include "tavrik_desktop/locale/qt_text.h"
#include "page_script.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlScheme>
#include <QWebEngineView>
#include <QtTest>

#include <algorithm>
#include <memory>

using namespace tavrik_desktop::workspace::web_editor;

namespace {

// Only how long to wait before a test gives up on a state that never comes;
// every wait ends as soon as its state is there.
constexpr int PATIENCE_MS = 60000;

// Copies by explicit length, because a string_view need not end in a zero byte.
QByteArray bytes(std::string_view text)
{
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

using tavrik_desktop::qt;

// Stands in for the program's side of the web channel. The page calls postMessage, and the tests
// follow the page's progress by polling what has gathered here.
class Host : public QObject {
    Q_OBJECT
public:
    // In order of arrival and never cleared between tests, so a message an earlier test received
    // is still found by a later one.
    QStringList posted;
    Q_INVOKABLE void postMessage(const QString& text) { posted.append(text); }

    // Parses from the newest message backwards and returns the first of the wanted type; texts
    // that do not parse are passed over. Since old messages stay, a wait for a type seen before
    // must compare its token or another field, not just has_value().
    std::optional<Message> last(std::string_view type) const
    {
        for (auto it = posted.crbegin(); it != posted.crend(); ++it) {
            QByteArray text = it->toUtf8();
            auto message = read_message(std::string_view(text.constData(), text.size()));
            if (message && message->type == type)
                return *message;
        }
        return std::nullopt;
    }
};

// A page that records its console errors for noConsoleError and lets allow_navigation decide every
// navigation.
class EditorPage : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;
    QStringList errors;
    PageOrigins origins = scheme_origins();

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line, const QString& source) override
    {
        // Only the error level is kept; warnings and plain logs do not fail the run.
        if (level == ErrorMessageLevel)
            errors.append(QStringLiteral("%1:%2: %3").arg(source).arg(line).arg(message));
    }

    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override
    {
        // The check gets the fully encoded form, so percent escapes in the address are still
        // escapes when it is compared with the origins.
        QByteArray text = url.toString(QUrl::FullyEncoded).toUtf8();
        return allow_navigation(std::string_view(text.constData(), text.size()), origins);
    }
};

} // namespace

// Qt Test runs the private slots in the order they are declared, and all of them share one page,
// one host and one notebook. The order matters: snapshotRoundTrip asks about session 1, which
// sessionRoundTrip loads, and later tests show the picture it wrote through the mapping it set.
// Each test that loads a session uses a higher generation than the one before (1, 2, 3, 4, 20).
// noConsoleError comes last so that it covers all of them.
class EngineTest : public QObject {
    Q_OBJECT

private:
    QWebEngineView* m_view = nullptr;
    EditorPage* m_page = nullptr;
    Host m_host;
    // Shared with the asset scheme's handler, which is built while this is still unset;
    // sessionRoundTrip fills it in later and the handler then finds the notebook.
    std::shared_ptr<AssetMapping> m_mapping = std::make_shared<AssetMapping>();
    // The schemes are served only while this is held, so it is a member and lasts through all the
    // tests.
    std::shared_ptr<const void> m_schemes;
    QTemporaryDir m_notebook;

    QVariant evaluate(const QString& script) { return testing::run_script(m_page, script); }

private slots:
    // Builds the page from the outside in: schemes first, then page, channel and script, and the
    // load last. The very first request already needs the handlers, and the page's first script
    // already needs the channel.
    void initTestCase()
    {
        // A profile made without a storage name is off the record, so a run leaves no browsing
        // data on disk.
        auto* profile = new QWebEngineProfile(this);
        PageOrigins origins = scheme_origins();
        AssembledPage assembled = assemble_page(PageLanguage::English, EditorScope::Document, origins);
        // The page's own schemes, through the handlers every page has.
        install_scheme_handlers(*profile);
        m_schemes = serve_schemes(std::string(SCHEME_HOST),
            EditorSchemeHandler(assembled.html, std::string(editor_style_sheet()), editor_script()),
            AssetSchemeHandler(m_mapping));

        m_page = new EditorPage(profile, this);
        auto* channel = new QWebChannel(m_page);
        // The name must be "host", which is the channel object ipc_script() looks for.
        channel->registerObject(QStringLiteral("host"), &m_host);
        m_page->setWebChannel(channel);
        QWebEngineScript ipc;
        ipc.setName(QStringLiteral("tavrik-ipc"));
        // Injected before the page's own scripts run, so window.ipc is there when they first post.
        ipc.setInjectionPoint(QWebEngineScript::DocumentCreation);
        // The page's scripts run in the main world; an object set up in an isolated world would be
        // invisible to them.
        ipc.setWorldId(QWebEngineScript::MainWorld);
        ipc.setSourceCode(ipc_script());
        m_page->scripts().insert(ipc);

        // The view has no parent, so cleanupTestCase deletes it by hand.
        m_view = new QWebEngineView();
        m_view->setPage(m_page);
        m_view->resize(800, 600);
        m_view->show();
        m_page->load(QUrl(qt(start_url(origins))));
    }

    void startsAndReportsReady()
    {
        QTRY_VERIFY_WITH_TIMEOUT(m_host.last("ready").has_value(), PATIENCE_MS);
        // Generation 0, because no session has been set yet.
        QCOMPARE(m_host.last("ready")->generation, std::optional<std::uint64_t>(0));
        QCOMPARE(evaluate(QStringLiteral("navigator.userAgent")).toString().contains(QStringLiteral("Chrome/")), true);
    }

    // Writes a picture into a temporary notebook, loads a note that refers to it, and checks that
    // the note's text comes back exactly and that the picture is really decoded.
    void sessionRoundTrip()
    {
        QVERIFY(QDir(m_notebook.path()).mkpath(QStringLiteral(".tavrik/images")));
        // The width of 3 is what the page is asked for at the end; a picture missing or not loaded
        // would give 0.
        QImage image(3, 2, QImage::Format_RGB32);
        image.fill(Qt::red);
        QVERIFY(image.save(m_notebook.filePath(QStringLiteral(".tavrik/images/a.png"))));
        std::filesystem::path root = m_notebook.path().toStdString();
        std::string label = asset_host(root);
        // Set before the session, because the page asks for the picture as soon as it renders the
        // note.
        m_mapping->set({ label, root });
        // The address of the note itself, against which its relative links resolve: from
        // Notes/Plan.md, "../%2Etavrik/images/a.png" leads to .tavrik/images/a.png at the
        // notebook's root. The note file is never created, since only its address is used.
        std::string base = scheme_origins().asset + "/" + label + "/" + encoded_path(std::filesystem::path("Notes/Plan.md"));

        // Mixed bullet signs, extra blank lines, "__" for bold and an escaped dot are all
        // spellings that writing the document out afresh could change, so an equal text shows that
        // the original was kept.
        const QString markdown = QStringLiteral("* one\n+ two\n\n\n__bold__ ![](../%2Etavrik/images/a.png \"a\")\n");
        // Both values go into one arg() call, which replaces the markers in a single pass. With
        // chained calls the "%2" of "%2Etavrik" in the note would be taken for the second marker.
        QString script = QStringLiteral("window.tavrikEditor.setSession(1, %1, %2, '', null)")
                             .arg(QString::fromUtf8(QJsonDocument(QJsonArray { markdown }).toJson(QJsonDocument::Compact)).mid(1).chopped(1),
                                 QStringLiteral("'") + qt(base) + QStringLiteral("'"));
        QCOMPARE(evaluate(script).toBool(), true);
        QCOMPARE(evaluate(QStringLiteral("window.tavrikEditor.getMarkdown()")).toString(), markdown);
        QTRY_VERIFY_WITH_TIMEOUT(m_host.last("rendered").has_value(), PATIENCE_MS);
        // The picture comes through the asset scheme under the page's policy.
        QTRY_COMPARE_WITH_TIMEOUT(evaluate(QStringLiteral("(document.querySelector('.ProseMirror img') || {}).naturalWidth")).toInt(), 3, PATIENCE_MS);
    }

    // Asks for the text twice, as generation, token and finish flag. The first request finds the
    // session's text untouched, the second finds a document that setDocument put in its place.
    void snapshotRoundTrip()
    {
        // The page holds the session's text as it was given: no text comes
        // back.
        evaluate(QStringLiteral("window.tavrikDesktopSnapshot(1, 6, true)"));
        QTRY_VERIFY_WITH_TIMEOUT(m_host.last("snapshot").has_value(), PATIENCE_MS);
        const Message untouched = *m_host.last("snapshot");
        QCOMPARE(untouched.token, std::optional<std::uint64_t>(6));
        QCOMPARE(untouched.unchanged, std::optional<bool>(true));
        QVERIFY(!untouched.text);
        QCOMPARE(untouched.blocked, std::optional<bool>(false));
        // The hold drops input without making the editor non-editable (that
        // would restyle the whole note, at the hold and at its end).
        QCOMPARE(evaluate(QStringLiteral("document.querySelector('.ProseMirror').contentEditable")).toString(), QStringLiteral("true"));
        // Ends the hold of the first snapshot before the document is replaced.
        evaluate(QStringLiteral("window.tavrikEditor.setReadonly(false)"));

        // A document replaced outside a session is no longer the host's: its
        // text comes back.
        const QString markdown = QStringLiteral("* one\n+ two\n\n\n__bold__ ![](../%2Etavrik/images/a.png \"a\")\n");
        // The text is the very one session 1 was given, yet the answer below must carry it: what
        // counts is that it came from outside a session, not whether it differs.
        evaluate(QStringLiteral("window.tavrikEditor.setDocument(%1)").arg(literal(markdown)));
        evaluate(QStringLiteral("window.tavrikDesktopSnapshot(1, 7, true)"));
        // Waits for token 7 rather than for any snapshot, because the answer with token 6 is still
        // in the host's list and would end the wait at once. That older answer also makes it sound
        // to dereference the optional here.
        QTRY_COMPARE_WITH_TIMEOUT(m_host.last("snapshot")->token, std::optional<std::uint64_t>(7), PATIENCE_MS);
        Message snapshot = *m_host.last("snapshot");
        QVERIFY(!snapshot.unchanged);
        QCOMPARE(snapshot.generation, std::optional<std::uint64_t>(1));
        QCOMPARE(snapshot.token, std::optional<std::uint64_t>(7));
        QCOMPARE(snapshot.blocked, std::optional<bool>(false));
        QCOMPARE(snapshot.finishEditing, std::optional<bool>(true));
        // A missing text becomes an empty one, so the comparison fails instead of reading an empty
        // optional.
        QCOMPARE(qt(snapshot.text.value_or("")), QStringLiteral("* one\n+ two\n\n\n__bold__ ![](../%2Etavrik/images/a.png \"a\")\n"));
        QCOMPARE(evaluate(QStringLiteral("document.querySelector('.ProseMirror').contentEditable")).toString(), QStringLiteral("true"));
        evaluate(QStringLiteral("window.tavrikEditor.setReadonly(false)"));
        QCOMPARE(evaluate(QStringLiteral("document.querySelector('.ProseMirror').contentEditable")).toString(), QStringLiteral("true"));
    }

    // A text as a JavaScript string literal.
    static QString literal(const QString& text)
    {
        // JSON has no call here for a lone string, so the text is wrapped in an array and the
        // brackets are cut off: ["a"] becomes "a"] after mid(1) and "a" after chopped(1). Quotes,
        // backslashes and line breaks come out escaped.
        return QString::fromUtf8(QJsonDocument(QJsonArray { text }).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
    }

    // The same note address as in sessionRoundTrip, so pictures load under it only once that test
    // has set the mapping. Qt Test does not run it as a test, because it returns a value.
    QString base() const
    {
        std::filesystem::path root = m_notebook.path().toStdString();
        return qt(scheme_origins().asset + "/" + asset_host(root) + "/" + encoded_path(std::filesystem::path("Notes/Plan.md")));
    }

    // A task line must be shown as a card and open by its id, while the metadata comment in the
    // text stays as it was written.
    void taskCard()
    {
        const QString markdown = QStringLiteral("- [ ] Buy milk <!-- tavrik:task {\"v\":3,\"id\":\"tsk_milk\",\"due\":\"soon\"} -->\n");
        QCOMPARE(evaluate(QStringLiteral("window.tavrikEditor.setSession(2, %1, %2, '', null)").arg(literal(markdown), literal(base()))).toBool(), true);
        // Until the card exists, the empty object makes textContent undefined, which reads as an
        // empty string, so the wait goes on instead of the script throwing. The due value "soon"
        // is no date and is shown as it stands.
        QTRY_COMPARE_WITH_TIMEOUT(evaluate(QStringLiteral("(document.querySelector('li.tavrik-task-card .tavrik-task-pill-due') || {}).textContent")).toString(),
            QStringLiteral("▦ soon"), PATIENCE_MS);
        evaluate(QStringLiteral("document.querySelector('.tavrik-task-arrow').click()"));
        QTRY_VERIFY_WITH_TIMEOUT(m_host.last("open-task").has_value(), PATIENCE_MS);
        // The id comes from the JSON in the task's comment, so the page has read the metadata and
        // not just hidden it.
        QCOMPARE(m_host.last("open-task")->id, std::optional<std::string>("tsk_milk"));
        QCOMPARE(evaluate(QStringLiteral("window.tavrikEditor.getMarkdown()")).toString(), markdown);
    }

    // Two columns are read back from the page as width and text, then the Markdown is compared
    // with what was loaded.
    void columnRoundTrip()
    {
        const QString markdown = QStringLiteral("<!-- tavrik:columns -->\n<!-- tavrik:column width=60 -->\nLeft\n\n<!-- tavrik:column width=40 -->\nRight\n<!-- tavrik:columns-end -->\n");
        QCOMPARE(evaluate(QStringLiteral("window.tavrikEditor.setSession(3, %1, %2, '', null)").arg(literal(markdown), literal(base()))).toBool(), true);
        // Read without waiting, so the columns must be in the page by the time setSession returns.
        // The child selector counts only columns directly inside their container.
        QCOMPARE(evaluate(QStringLiteral("[...document.querySelectorAll('.tavrik-columns > .tavrik-column')].map((c) => c.dataset.width + ':' + c.textContent).join(' ')")).toString(),
            QStringLiteral("60:Left 40:Right"));
        QCOMPARE(evaluate(QStringLiteral("window.tavrikEditor.getMarkdown()")).toString(), markdown);
    }

    // Follows a pasted picture all the way round: the page posts its bytes, the test answers as
    // the host would with a stored address, and the page puts the picture at the caret.
    void uploadedPicture()
    {
        QCOMPARE(evaluate(QStringLiteral("window.tavrikEditor.setSession(4, 'Picture here', %1, '', null)").arg(literal(base()))).toBool(), true);
        // The caret is set at the end of the text, which is why the picture is expected right
        // after "Picture here". The four bytes are not a whole picture; they only have to reach
        // the host.
        evaluate(QStringLiteral(R"js(
            const p = document.querySelector('.ProseMirror p');
            document.querySelector('.ProseMirror').focus();
            getSelection().setBaseAndExtent(p.firstChild, p.firstChild.length, p.firstChild, p.firstChild.length);
            const data = new DataTransfer();
            data.items.add(new File([new Uint8Array([137, 80, 78, 71])], 'red.png', { type: 'image/png' }));
            document.querySelector('.ProseMirror').dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
            true)js"));
        QTRY_VERIFY_WITH_TIMEOUT(m_host.last("image-upload").has_value(), PATIENCE_MS);
        Message upload = *m_host.last("image-upload");
        QCOMPARE(upload.name, std::optional<std::string>("red.png"));
        // The bytes 137, 80, 78, 71 in base64: four bytes make eight characters, the last two of
        // them padding.
        QCOMPARE(upload.data, std::optional<std::string>("iVBORw=="));
        // The answer repeats the page's own request id and names the picture sessionRoundTrip
        // stored, not the pasted bytes.
        evaluate(QStringLiteral("window.tavrikEditor.imageImported(%1, { src: '../.tavrik/images/a.png', alt: 'red' })").arg(*upload.request_id));
        QTRY_COMPARE_WITH_TIMEOUT(evaluate(QStringLiteral("window.tavrikEditor.getMarkdown()")).toString(),
            QStringLiteral("Picture here![red](../.tavrik/images/a.png)"), PATIENCE_MS);
        // A width of 3 shows that the inserted address resolves against this session's base and
        // loads the stored file.
        QTRY_COMPARE_WITH_TIMEOUT(evaluate(QStringLiteral("(document.querySelector('.ProseMirror img[alt=red]') || {}).naturalWidth")).toInt(), 3, PATIENCE_MS);
    }

    // The style sheets in the desktop's engine: computed styles of the rules
    // that Chromium 102 must honour without color-mix, :has or containers.
    void styleSheets()
    {
        const auto js = [&](const QString& script) { return evaluate(script); };
        // Wide enough for the default page width of 900 pixels checked below.
        m_view->resize(1100, 700);
        const QString note = QStringLiteral("Some **bold** words.\n\n- [ ] Call the plumber about the kitchen sink <!-- tavrik:task {\"v\":3,\"id\":\"tsk_sink\",\"due\":\"soon\"} -->\n");
        QCOMPARE(js(QStringLiteral("window.tavrikEditor.setSession(20, %1, %2, '', null)").arg(literal(note), literal(base()))).toBool(), true);
        // The card has to be there before its styles and positions are measured.
        QTRY_VERIFY_WITH_TIMEOUT(js(QStringLiteral("!!document.querySelector('.tavrik-task-pill-due')")).toBool(), PATIENCE_MS);

        // No transition or animation anywhere but the caret's blink.
        QCOMPARE(js(QStringLiteral(R"js(
            [...document.querySelectorAll('*')].filter((e) => e.id !== 'tavrik-caret').some((e) => {
              const s = getComputedStyle(e);
              return s.transitionDuration.split(',').some((d) => parseFloat(d) > 0) || s.animationName !== 'none';
            }))js")).toBool(), false);
        // This also finds animations on pseudo-elements, which the walk over all elements above
        // cannot reach.
        QCOMPARE(js(QStringLiteral("document.getAnimations().filter((a) => a.effect?.target?.id !== 'tavrik-caret').length")).toInt(), 0);

        // The letter paper width, not A4's rounded figure.
        js(QStringLiteral("window.tavrikEditor.setSettings({ page_size: 'letter' })"));
        QCOMPARE(js(QStringLiteral("getComputedStyle(document.documentElement).getPropertyValue('--page-width').trim()")).toString(), QStringLiteral("215.9mm"));
        // 215.9 mm is 8.5 inches, and at 96 CSS pixels an inch that is 816 pixels. The factor of
        // ten compares to a tenth of a pixel: 8160.
        QCOMPARE(js(QStringLiteral("Math.round(document.getElementById('editor').getBoundingClientRect().width * 10)")).toInt(), 8160);
        js(QStringLiteral("window.tavrikEditor.setSettings({ page_size: 'default' })"));
        QCOMPARE(js(QStringLiteral("document.getElementById('editor').getBoundingClientRect().width")).toInt(), 900);

        // The colour mixes are computed on the page: the outline is a real colour.
        QVERIFY(js(QStringLiteral("getComputedStyle(document.querySelector('.milkdown')).getPropertyValue('--crepe-color-outline').trim()")).toString().startsWith(QStringLiteral("rgba(")));

        // The header: nothing without a cover; with one, only the cover and its two buttons.
        js(QStringLiteral("window.tavrikEditor.setSettings({ note_header: true }); window.tavrikEditor.setCover(null)"));
        QCOMPARE(js(QStringLiteral("getComputedStyle(document.getElementById('note-header')).display")).toString(), QStringLiteral("none"));
        // Swaps the note's part of the address for the picture's, which gives the cover a picture
        // that exists. The searched text must match how encoded_path writes the dot, or the note's
        // own address would be sent as the cover.
        js(QStringLiteral("window.tavrikEditor.setCover(%1)").arg(literal(base().replace(QStringLiteral("Notes/Plan%2Emd"), QStringLiteral("%2Etavrik/images/a.png")))));
        // An element with display none has no client rectangles, but one with visibility hidden
        // keeps them, so both are tested.
        QCOMPARE(js(QStringLiteral(R"js(
            ['note-header', 'note-cover', 'note-cover-change', 'note-cover-remove', 'note-title', 'note-cover-add']
              .map((id) => { const e = document.getElementById(id); return id + ':' + (e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden'); }).join(' '))js")).toString(),
            QStringLiteral("note-header:true note-cover:true note-cover-change:true note-cover-remove:true note-title:false note-cover-add:false"));
        // Puts the header away again; the checks below measure the note without it.
        js(QStringLiteral("window.tavrikEditor.setCover(null); window.tavrikEditor.setSettings({ note_header: false })"));

        // A task card narrower than 340px puts its pills under the title.
        js(QStringLiteral("document.getElementById('editor').style.width = '330px'"));
        // Passes when the pills start at or below the title's lower edge, with one pixel allowed
        // for fractional layout. It is retried because the layout may settle after the width has
        // been set.
        QTRY_VERIFY_WITH_TIMEOUT(js(QStringLiteral(R"js((() => {
            const title = document.querySelector('li.tavrik-task-card .content-dom > p').getBoundingClientRect();
            const open = document.querySelector('li.tavrik-task-card .tavrik-task-open').getBoundingClientRect();
            return open.top >= title.bottom - 1;
          })())js")).toBool(), PATIENCE_MS);
        // Clearing the inline width gives the editor back its width from the style sheet, and the
        // pills must return beside the title.
        js(QStringLiteral("document.getElementById('editor').style.width = ''"));
        QTRY_VERIFY_WITH_TIMEOUT(js(QStringLiteral(R"js((() => {
            const title = document.querySelector('li.tavrik-task-card .content-dom > p').getBoundingClientRect();
            const open = document.querySelector('li.tavrik-task-card .tavrik-task-open').getBoundingClientRect();
            return open.top < title.bottom;
          })())js")).toBool(), PATIENCE_MS);

        // Split mode in a window 600px wide: the editor above the pane, each scrolling.
        m_view->resize(600, 700);
        js(QStringLiteral("window.tavrikEditor.setSettings({ editor_mode: 'split' })"));
        // The new size reaches the page some time after the view is resized; measuring earlier
        // would still see the wide window.
        QTRY_COMPARE_WITH_TIMEOUT(js(QStringLiteral("window.innerWidth")).toInt(), 600, PATIENCE_MS);
        // In order: the editor ends where the pane begins, to within a pixel; both are equally
        // wide; the editor and the pane's inner scroller each scroll by themselves; and the pane
        // is in the normal flow, not laid over the editor.
        QCOMPARE(js(QStringLiteral(R"js((() => {
            const editor = document.getElementById('editor');
            const pane = document.getElementById('markdown-source');
            const a = editor.getBoundingClientRect();
            const b = pane.getBoundingClientRect();
            const scroller = pane.querySelector('.cm-scroller');
            return [a.bottom <= b.top + 1, a.width === b.width, getComputedStyle(editor).overflowY, getComputedStyle(scroller).overflowY, getComputedStyle(pane).position].join(' ');
          })())js")).toString(), QStringLiteral("true true auto auto static"));
        js(QStringLiteral("window.tavrikEditor.setSettings({ editor_mode: 'visual' })"));
        // Back to the size initTestCase gave the view.
        m_view->resize(800, 600);

        // A canvas card in markdown mode shows the marks around bold text.
        js(QStringLiteral("document.documentElement.dataset.editorScope = 'canvas'; document.documentElement.dataset.editorMode = 'markdown'"));
        // The computed content keeps its quotation marks, so "**" before and "**" after join into
        // two quoted strings side by side.
        QCOMPARE(js(QStringLiteral("getComputedStyle(document.querySelector('.ProseMirror strong'), '::before').content + getComputedStyle(document.querySelector('.ProseMirror strong'), '::after').content")).toString(),
            QStringLiteral("\"**\"\"**\""));
        QCOMPARE(js(QStringLiteral("getComputedStyle(document.getElementById('editor')).display")).toString(), QStringLiteral("block"));
        QCOMPARE(js(QStringLiteral("getComputedStyle(document.getElementById('note-header')).display")).toString(), QStringLiteral("none"));
        // The scope was changed directly on the root element, so it has to be put back there too;
        // the mode goes back through the settings.
        js(QStringLiteral("document.documentElement.dataset.editorScope = 'document'; window.tavrikEditor.setSettings({ editor_mode: 'visual' })"));
        QCOMPARE(js(QStringLiteral("getComputedStyle(document.querySelector('.ProseMirror strong'), '::before').content")).toString(), QStringLiteral("none"));
    }

    // Judges the whole run, since the page has been collecting errors from its first load.
    void noConsoleError()
    {
        // Console messages arrive in the order the page logs them: once a
        // marker logged now has arrived, so has every error logged before.
        const QString marker = QStringLiteral("tavrik-engine-test-marker");
        evaluate(QStringLiteral("console.error('%1')").arg(marker));
        QTRY_VERIFY_WITH_TIMEOUT(!m_page->errors.filter(marker).isEmpty(), PATIENCE_MS);
        // The marker was logged as an error itself and would otherwise fail the check below.
        m_page->errors.erase(std::remove_if(m_page->errors.begin(), m_page->errors.end(),
                                 [&](const QString& error) { return error.contains(marker); }),
            m_page->errors.end());
        // Printed before the check, which by itself would only say that the list was not empty.
        if (!m_page->errors.isEmpty())
            qWarning("%s", qPrintable(m_page->errors.join('\n')));
        QVERIFY(m_page->errors.isEmpty());
    }

    // The page and its profile are both children of the test object, and the profile was added
    // first, so leaving them to the parent would delete the profile while the page still used it.
    // The view goes before the page it shows.
    void cleanupTestCase()
    {
        delete m_view;
        m_view = nullptr;
        delete m_page; // before its profile
        m_page = nullptr;
    }
};

int main(int argc, char** argv)
{
    // Custom schemes are registered before the application exists.
    for (std::string_view name : { EDITOR_SCHEME, ASSET_SCHEME }) {
        QWebEngineUrlScheme scheme(bytes(name));
        // Addresses of these schemes have a host but no port, and that host is what selects the
        // served page.
        scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
        // Secure makes the engine treat the page as a secure context; the CORS flag lets requests
        // be made across the two schemes, which are different origins.
        scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
        QWebEngineUrlScheme::registerScheme(scheme);
    }
    QApplication app(argc, argv);
    // Declared after the application, so it is destroyed while the application still exists.
    EngineTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "engine_test.moc"
