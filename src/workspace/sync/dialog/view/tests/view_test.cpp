// What each dialog state shows, on the pure description and on the widgets
// under the offscreen platform; the storage figures' text.
#include "tavrik_desktop/workspace/sync/describe.h"
#include "tavrik_desktop/workspace/sync/storage.h"
#include "tavrik_desktop/workspace/sync/view.h"
#include "tavrik_desktop/workspace/sync/open.h"

#include "fixture.h"
#include "tavrik_desktop/background/pool.h"

#include "tavrik_desktop/icons/assets.h"
#include "tavrik_desktop/locale/detail/tables.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/modal/modal_view.h"
#include "tavrik_desktop/modal/registry.h"
#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/view/settings/settings.h"
#include "tavrik_desktop/theme/theme.h"

#include "server.h"

#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QThreadPool>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <initializer_list>
#include <thread>

namespace tavrik_desktop::workspace::sync {
namespace {

namespace fs = std::filesystem;
using testing::Scratch;

// Expected texts go through the same lookup as the dialog's own, keyed by the Polish sentence, so
// a comparison follows whichever language is set at that moment. Call it while the language in
// question is still on.
QString shown(std::string_view polish) { return QString::fromUtf8(locale::tr(polish)); }

// The account id that signed_in() uses. A binding with this user counts as the account's own; the
// cases write "user-2" where they need a binding of somebody else.
const std::string USER = "user-1";

// A dialog on a notebook folder with no server behind it: the saved-session
// read and every browser poll stay queued, so the test sets the state.
class Fixture {
public:
    // Puts in ports that keep settings and data under the scratch folder, before any dialog is
    // built. The lambdas copy their folder by value, so they stay valid even if a port outlives
    // this object. Jobs given to this run_in_background are dropped without being run.
    Fixture()
    {
        SyncPorts ports = default_sync_ports();
        ports.settings_folder = [folder = scratch.root() / "config"] { return std::optional(folder); };
        ports.data_folder = [folder = scratch.root() / "data"] { return std::optional(folder); };
        ports.standard_error = [](std::string_view) {};
        ports.run_in_background = [](BackgroundJob) {};
        set_sync_ports(std::move(ports));
        notebook = scratch.notebook("Zeszyt", { { "a.md", "# A\n" } });
    }
    // A dialog closed in the case may still be reading the saved session
    // off the UI thread, and that read marks a first run in the session's
    // folder: it ends before the scratch folder goes, and a later one finds
    // no data folder instead of making the removed one again.
    ~Fixture()
    {
        // The destructor's body runs before the members go, so the scratch folder still exists
        // while this waits. The wait has to come before the ports are swapped: a job already on
        // its way finishes with the folders it started with, and one that asks afterwards gets
        // nullopt.
        tavrik_desktop::background::pool().waitForDone();
        SyncPorts ports = default_sync_ports();
        ports.settings_folder = [] { return std::optional<fs::path>(); };
        ports.data_folder = [] { return std::optional<fs::path>(); };
        ports.standard_error = [](std::string_view) {};
        ports.run_in_background = [](BackgroundJob) {};
        set_sync_ports(std::move(ports));
    }

    // Builds a dialog through the same SyncSettingsSource::build step as a source would, but with
    // a port that records calls instead of acting on them. The port's lambdas hold this fixture,
    // so a dialog must be gone before the fixture is; the cases keep theirs in locals, which end
    // before cleanup() runs.
    std::unique_ptr<SyncDialog> dialog(bool share = false, bool page = false)
    {
        DialogPort port;
        // The job is counted and thrown away, so its answer never arrives. A command that sets
        // busy therefore leaves it set until the test clears it, which lets a case look at the
        // busy state for as long as it needs.
        port.run_in_background = [this](BackgroundJob) { ++jobs; };
        port.close = [this] { ++closes; };
        // Notes which provider was asked for and returns a real BrowserSignIn, so the dialog has a
        // task to hold and to cancel just as it would outside a test.
        port.browser_sign_in = [this](account::SignInProvider provider, account::SignInWindow window,
                                   account::BrowserSignIn::Done done) {
            browser_starts.push_back(provider);
            return std::make_unique<account::BrowserSignIn>(provider, std::move(window), std::move(done));
        };
        auto made = SyncSettingsSource { {}, scratch.root() / "config", notebook, {}, share }.build(page, std::nullopt,
            std::move(port));
        // A freshly built dialog is busy with reading the saved session. That job was dropped by
        // the port above, so nothing would ever clear the flag; clearing it here gives the cases
        // an idle, signed-out dialog to start from.
        made->busy = false;
        return made;
    }
    // Writes the account straight into the model, with no sign-in and no request. The id is USER,
    // so bind() with USER makes the notebook the account's own and bind() with another id makes it
    // foreign.
    std::unique_ptr<SyncDialog> signed_in(bool share = false, bool page = false)
    {
        auto made = dialog(share, page);
        made->account = Account { "http://127.0.0.1:1", "token", USER, std::string("ala@example.test"), "device" };
        return made;
    }
    // Adds a binding of the fixture's notebook to the dialog's configuration in memory; nothing is
    // saved to the settings folder. The role given here is the binding's own, separate from the
    // role in the list of remote notebooks, and the two can differ.
    void bind(SyncDialog& dialog, std::string user, std::string role)
    {
        dialog.config.bindings.push_back(Binding { notebook, std::move(user), "remote-1", std::move(role) });
    }
    // Sets the pending state directly, past the port, so browser_starts does not record it. A
    // non-null browser_task is what makes the sign-in pending; resetting it ends that state. The
    // result callback ignores what it is given.
    void start_browser(SyncDialog& dialog) { dialog.browser_task = std::make_unique<account::BrowserSignIn>(
        account::SignInProvider::Apple, account::SignInWindow {}, [](auto) {}); }

    // Declared first because the constructor derives the other paths from it, and members are
    // destroyed in reverse, so the folder is the last of them to go.
    Scratch scratch;
    fs::path notebook;
    // Total of jobs handed to the port since the fixture was made, over every dialog built from
    // it. The one started while a dialog is being built counts too.
    int jobs = 0;
    int closes = 0;
    std::vector<account::SignInProvider> browser_starts;
};

// Shorthand for the cases that do not care about a profile error. It computes the description anew
// on each call, so a case can change the model and ask again without any redraw.
Description described(const SyncDialog& dialog, std::optional<std::string> auto_error = std::nullopt)
{
    return describe(dialog, std::move(auto_error), std::nullopt);
}

// Searches the whole tree below the view by object name and type. Null means that no such widget
// exists, which is how the cases check that something is not offered. A widget that exists but is
// hidden is still found, so visibility needs a check of its own.
template<typename T>
T* part(QWidget& view, const char* name)
{
    return view.findChild<T*>(QString::fromLatin1(name));
}

// Turns the event loop until the widgets of `views` stop moving: every
// layout request, resize and deferred show they post handled, however long
// the machine takes for each turn (a fixed wait can end between two passes
// of a layout).
void settle(std::initializer_list<QWidget*> views)
{
    // A snapshot of the views and all their descendants. A hidden child contributes an empty
    // rectangle instead of its geometry, so showing or hiding one counts as a change even when its
    // place stays the same.
    auto geometries = [&] {
        QList<QRect> all;
        for (QWidget* view : views) {
            all << view->geometry();
            for (QWidget* child : view->findChildren<QWidget*>())
                all << (child->isVisible() ? child->geometry() : QRect());
        }
        return all;
    };
    QList<QRect> last = geometries();
    // Ends after three snapshots in a row that equal the one before. With snapshots A, B, B, B, B
    // the first turn resets quiet to 0 and the next three bring it to 3, so it stops after four
    // turns. The limit of 1000 turns keeps a layout that never rests from hanging the run; the
    // case's own checks then decide.
    for (int quiet = 0, turns = 0; quiet < 3 && turns < 1000; ++turns) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        const QList<QRect> now = geometries();
        quiet = now == last ? quiet + 1 : 0;
        last = now;
    }
}

// Checks describe() alone: each case sets fields of the dialog's model and compares the
// description, without building the view. What is wrong here is wrong in the rules, not in the
// widgets.
class SyncDialogDescribeTest : public QObject {
    Q_OBJECT
    std::unique_ptr<Fixture> m_f;
    // Valid between init() and cleanup() only, which QtTest runs around every test slot, so each
    // case starts with a new scratch folder and counters at zero.
    Fixture& f() { return *m_f; }

private slots:
    void init() { m_f = std::make_unique<Fixture>(); }
    void cleanup() { m_f.reset(); }

    // Each row starts from its own idle, signed-out dialog, so rows do not depend on one another.
    // The order of the rules shows in the rows that set more than one thing: a pending browser
    // beats busy, and the binding's user is looked at before its role.
    void the_action_area_follows_the_state_table()
    {
        struct Case {
            const char* name;
            bool share;
            std::function<void(Fixture&, SyncDialog&)> set;
            Action action;
            bool close;
        };
        const std::vector<Case> cases {
            { "signed out", false, [](Fixture&, SyncDialog&) {}, Action::SignIn, true },
            { "signed out, sharing", true, [](Fixture&, SyncDialog&) {}, Action::SignIn, true },
            { "browser beats busy", false,
                [](Fixture& f, SyncDialog& d) {
                    // Both conditions are set, and the pending browser must win: otherwise the
                    // dialog would show plain progress and the user would have no way to cancel
                    // the sign-in.
                    f.start_browser(d);
                    d.busy = true;
                },
                Action::BrowserPending, false },
            { "busy", false, [](Fixture&, SyncDialog& d) { d.busy = true; }, Action::Busy, false },
            { "signed in", false, [](Fixture& f, SyncDialog& d) { d.account = f.signed_in()->account; },
                Action::AccountPage, true },
            { "sharing a local notebook", true, [](Fixture& f, SyncDialog& d) { d.account = f.signed_in()->account; },
                Action::ShareEnable, true },
            { "sharing one of another account", true,
                [](Fixture& f, SyncDialog& d) {
                    d.account = f.signed_in()->account;
                    // The role is "owner" on purpose. The binding belongs to another account, so
                    // the answer has to be OtherAccount and not the invitation form that this role
                    // would give to USER.
                    f.bind(d, "user-2", "owner");
                },
                Action::OtherAccount, true },
            { "sharing as editor", true,
                [](Fixture& f, SyncDialog& d) {
                    d.account = f.signed_in()->account;
                    // Same account, but a role that is not "owner": the notebook is recognised as
                    // this account's and the invitation form is still withheld.
                    f.bind(d, USER, "editor");
                },
                Action::OwnerOnly, true },
            { "sharing as owner", true,
                [](Fixture& f, SyncDialog& d) {
                    d.account = f.signed_in()->account;
                    f.bind(d, USER, "owner");
                },
                Action::InviteForm, true },
            { "sharing with a link", true,
                [](Fixture& f, SyncDialog& d) {
                    d.account = f.signed_in()->account;
                    f.bind(d, USER, "owner");
                    // The only difference from the row before is the link. Having one moves the
                    // same owner from the form to the finished invitation.
                    d.invite_link = "tavrik://invite?token=t";
                },
                Action::InviteReady, true },
        };
        for (const Case& c : cases) {
            auto dialog = f().dialog(c.share);
            c.set(f(), *dialog);
            const Description d = described(*dialog);
            // A failed check returns from the whole slot, so the rows after it are not run; the
            // row's name in the message tells which state broke.
            QVERIFY2(d.action == c.action, c.name);
            QVERIFY2(d.close == c.close, c.name);
            // Holds for all rows whatever their action: the header and the privacy text belong to
            // the account dialog, the notebook's name to the sharing one.
            QVERIFY2(d.header == !c.share && d.privacy == !c.share, c.name);
            QVERIFY2(d.notebook_name.has_value() == c.share, c.name);
        }
    }

    // The command's own message wins over the automatic error. Retry needs three things together:
    // a status text to stand beside, a stored retry, and a dialog that is neither busy nor waiting
    // for the browser. The case takes these away one at a time.
    void the_status_row_prefers_the_message_and_offers_retry_only_when_idle()
    {
        auto dialog = f().signed_in();
        f().bind(*dialog, USER, "owner");
        // The automatic failure may show because the notebook is bound to the signed-in account.
        // No retry is stored yet, so a status text by itself brings no button.
        Description d = described(*dialog, "automatic failure");
        QCOMPARE(d.status, std::optional(QStringLiteral("automatic failure")));
        QVERIFY(!d.retry);

        dialog->message = "the command failed";
        dialog->retry = Retry { Retry::Sync { f().notebook, false } };
        d = described(*dialog, "automatic failure");
        QCOMPARE(d.status, std::optional(QStringLiteral("the command failed")));
        QVERIFY(d.retry);

        // The message and the stored retry stay in place here; busy alone hides the button, since
        // a second command must not start over a running one.
        dialog->busy = true;
        QVERIFY(!described(*dialog).retry);
        dialog->busy = false;
        f().start_browser(*dialog);
        QVERIFY(!described(*dialog).retry);
        dialog->browser_task.reset();

        // A retry without any status text is not offered.
        dialog->message.reset();
        // The retry stored above is still there. With the message gone and no automatic error
        // passed in, there is no status, and the button goes with it.
        d = described(*dialog);
        QVERIFY(!d.status);
        QVERIFY(!d.retry);
    }

    // Two halves of one condition. The first dialog is signed in but the binding is another
    // user's; the second has a matching binding but no account. Neither may show the failure,
    // because it would concern a run that is not this account's.
    void an_automatic_error_shows_only_for_a_notebook_bound_here()
    {
        auto dialog = f().signed_in();
        f().bind(*dialog, "user-2", "owner");
        QVERIFY(!described(*dialog, "automatic failure").status);
        auto signed_out = f().dialog();
        f().bind(*signed_out, USER, "owner");
        QVERIFY(!described(*signed_out, "automatic failure").status);
    }

    // The label is translated and the error text follows it unchanged after a space. Signing out
    // drops the line even though the error is still passed in.
    void the_profile_error_is_labelled_for_a_signed_in_account_only()
    {
        auto dialog = f().signed_in();
        QCOMPARE(describe(*dialog, std::nullopt, "no network").profile_error,
            std::optional(shown("Profil konta:") + QStringLiteral(" no network")));
        dialog->account.reset();
        QVERIFY(!describe(*dialog, std::nullopt, "no network").profile_error);
    }

    // Takes one dialog through the three states of the current notebook: unbound, bound to this
    // account, bound to another. The button field carries a widget's object name, the same one the
    // view's cases search for, and is empty where nothing can be done.
    void the_account_page_names_the_account_and_the_current_notebook()
    {
        auto dialog = f().signed_in();
        Description d = described(*dialog);
        QCOMPARE(d.account_label, QStringLiteral("ala@example.test"));
        QCOMPARE(d.current->name, QStringLiteral("Zeszyt"));
        QCOMPARE(d.current->status, shown("Tylko na tym urządzeniu"));
        QCOMPARE(d.current->button, QStringLiteral("enable-sync"));

        f().bind(*dialog, USER, "owner");
        d = described(*dialog);
        QCOMPARE(d.current->status, shown("Synchronizacja włączona"));
        QCOMPARE(d.current->button, QStringLiteral("sync-this-root"));

        // Changes the existing binding's user instead of adding a second binding, so that the
        // notebook has exactly one and the answer cannot depend on which is found first.
        dialog->config.bindings.front().user = "user-2";
        d = described(*dialog);
        QCOMPARE(d.current->status, shown("Połączony z innym kontem"));
        QVERIFY(d.current->button.isEmpty());

        // An account without an address is still an account: the label falls back to a general
        // text and the page stays signed in.
        dialog->account->email.reset();
        QCOMPARE(described(*dialog).account_label, shown("Konto Tavrik"));

        dialog->root.reset();
        QVERIFY(!described(*dialog).current);
    }

    // The path "/" has an empty filename(). The account page then shows the whole path, while the
    // sharing dialog keeps an empty name. That name is empty but present, also with no root at
    // all, so a sharing description has notebook_name set in either case.
    void a_root_without_a_last_component_names_itself_only_on_the_account_page()
    {
        auto page = f().signed_in();
        page->root = fs::path("/");
        QCOMPARE(described(*page).current->name, QStringLiteral("/"));
        auto share = f().signed_in(true);
        share->root = fs::path("/");
        QCOMPARE(described(*share).notebook_name, std::optional(QString()));
        share->root.reset();
        QCOMPARE(described(*share).notebook_name, std::optional(QString()));
    }

    // The same signed-in state in a dialog does offer closing. On the settings page there is no
    // window of its own to close, so both the footer and the button go.
    void the_settings_page_has_no_footer()
    {
        auto dialog = f().signed_in(false, true);
        const Description d = described(*dialog);
        QVERIFY(!d.footer);
        QVERIFY(!d.close);
    }

    // Five remote notebooks, each differing in one respect from the plain case n-owned. The role
    // text comes from the remote list, inviting also depends on the local binding, and
    // "downloaded" needs a binding of this account to a real folder that exists.
    void account_notebook_rows()
    {
        auto dialog = f().signed_in();
        const fs::path other = f().scratch.root() / "Inny";
        fs::create_directories(other);
        const fs::path gone = f().scratch.root() / "Usunięty";
        fs::create_directories(gone);
        const fs::path link = f().scratch.root() / "Dowiązanie";
        // A link to a folder that does exist, bound further down as n-link. The row must still
        // count as not downloaded, so the check looks at the link itself and does not follow it to
        // its target.
        fs::create_directory_symlink(other, link);
        dialog->notebooks = {
            { "n-owned", "Własny", "owner" },
            { "n-editor", "Redagowany", "owner" },
            { "n-foreign", "Cudzy", "viewer" },
            { "n-gone", "Usunięty", "editor" },
            { "n-link", "Przez dowiązanie", "something" },
        };
        // The bindings' roles differ from the listed ones where that matters. n-editor is "owner"
        // in the list and "editor" here: its row reads owner but may not invite. n-foreign points
        // to an existing folder, but under another user, so it is not downloaded for this account.
        dialog->config.bindings = {
            { other, USER, "n-owned", "owner" },
            { other, USER, "n-editor", "editor" },
            { other, "user-2", "n-foreign", "viewer" },
            { gone, USER, "n-gone", "editor" },
            { link, USER, "n-link", "owner" },
        };
        StorageUsage usage;
        // Figures for one notebook of the five. The others must have no usage at all, which is not
        // the same as a usage of 0 B.
        usage.notebooks = { { "n-owned", "Własny", 1'500'000 } };
        dialog->storage = usage;

        Description d = described(*dialog);
        QCOMPARE(d.notebooks.size(), std::size_t(5));
        struct Expected {
            bool top_border, can_invite, downloaded;
            QString role;
            std::optional<QString> usage;
        };
        // In the order of the remote list. The first row has no line above it, the later ones do.
        // The role "something" of the last one is unknown and reads the same as "editor", while
        // "viewer" has its own text.
        const std::vector<Expected> expected {
            { false, true, true, shown("Właściciel"), QString::fromStdString(storage::format_bytes(1'500'000)) },
            { true, false, true, shown("Właściciel"), std::nullopt },
            { true, false, false, shown("Tylko odczyt"), std::nullopt },
            { true, false, true, shown("Edycja"), std::nullopt },
            { true, false, false, shown("Edycja"), std::nullopt },
        };
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const auto& row = d.notebooks[i];
            const auto name = QString::fromStdString(row.notebook.id);
            QVERIFY2(row.top_border == expected[i].top_border, qPrintable(name));
            QVERIFY2(row.can_invite == expected[i].can_invite, qPrintable(name));
            QVERIFY2(row.downloaded == expected[i].downloaded, qPrintable(name));
            QCOMPARE(row.role, expected[i].role);
            QCOMPARE(row.usage, expected[i].usage);
        }

        // A bound folder deleted between two renders is offered for download again.
        fs::remove_all(gone);
        // Index 3 is n-gone, whose folder existed for the first description. Nothing in the dialog
        // was changed in between, so the description has to look at the disk each time instead of
        // keeping an earlier answer.
        QVERIFY(!described(*dialog).notebooks[3].downloaded);
    }
};

// Checks the widgets built from the description. Two ways of redrawing are used: rebuild() acts at
// once, while notify() or the changed() signal is answered in a later turn of the event loop, so
// the checks after those wait.
class SyncDialogViewTest : public QObject {
    Q_OBJECT
    std::unique_ptr<Fixture> m_f;
    Fixture& f() { return *m_f; }

private slots:
    void init() { m_f = std::make_unique<Fixture>(); }
    void cleanup() { m_f.reset(); }

    // Goes from the sign-in form to a pending browser, back by cancelling, and on to the code
    // form. Clicks change the model at once; the widgets follow after a turn of the event loop,
    // which is what each qWait(0) gives them.
    void the_signed_out_dialog_signs_in_by_code_or_browser()
    {
        SyncDialogView view(f().dialog());
        QVERIFY(part<QWidget>(view, "tavrik-sync"));
        QVERIFY(part<QPushButton>(view, "request-code"));
        QVERIFY(!part<QPushButton>(view, "verify-code"));
        QVERIFY(part<QPushButton>(view, "close-sync"));

        part<QPushButton>(view, "google")->click();
        QCOMPARE(f().browser_starts, std::vector { account::SignInProvider::Google });
        QVERIFY(view.dialog().browser_task);
        QTest::qWait(0);
        QVERIFY(part<QPushButton>(view, "cancel-browser-login"));
        QVERIFY(!part<QPushButton>(view, "close-sync"));
        // Besides having no close button, the model itself refuses, so that other ways of
        // dismissing the window are held back too while the browser sign-in is waiting.
        QVERIFY(!view.dialog().may_close());

        part<QPushButton>(view, "cancel-browser-login")->click();
        QTest::qWait(0);
        QVERIFY(view.dialog().may_close());
        QVERIFY(part<QPushButton>(view, "request-code"));

        // A field written directly announces nothing, so the view has to be told to rebuild. With
        // a challenge present the code field and its button appear.
        view.dialog().challenge = "challenge";
        view.rebuild();
        QVERIFY(part<QWidget>(view, "code"));
        QVERIFY(part<QPushButton>(view, "verify-code"));
    }

    void the_header_shows_the_upload_picture_at_68_px()
    {
        // As the program prepares it at start: decoded on a worker thread
        // and kept, the first picture kept staying.
        QImage prepared;
        // The join ends before the picture is read, so the worker's write to the captured local
        // and the use below cannot overlap.
        std::thread worker([&prepared] { prepared = decode_header_picture(); });
        worker.join();
        keep_header_picture(prepared);
        QImage other(68, 68, QImage::Format_ARGB32_Premultiplied);
        other.fill(Qt::red);
        // A second picture, plain red, offered after the first. It must be ignored; if it replaced
        // the first, the pixel comparison at the end would fail.
        keep_header_picture(other);
        SyncDialogView view(f().dialog());
        auto* header = part<QWidget>(view, "sync-header");
        QVERIFY(header);
        QLabel* picture = nullptr;
        for (auto* label : header->findChildren<QLabel*>())
            if (!label->pixmap().isNull())
                picture = label;
        QVERIFY(picture);
        QCOMPARE(picture->size(), QSize(68, 68));
        const auto large = icons::Assets::load("onboarding/upload.png");
        QVERIFY(large);
        QImage decoded;
        QVERIFY(decoded.loadFromData(reinterpret_cast<const uchar*>(large->data()), static_cast<int>(large->size())));
        // The expected picture is made here from the asset itself, independently of
        // decode_header_picture(), so both the kept image and the label are measured against the
        // source. KeepAspectRatio gives 68 by 68 only for a square picture.
        const QImage expected = decoded.scaled(68, 68, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        // QImage's comparison treats images of different formats as different, and a trip through
        // QPixmap may change the format. Converting both sides first leaves only the pixels to
        // decide.
        QCOMPARE(picture->pixmap().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
            expected.convertToFormat(QImage::Format_ARGB32_Premultiplied));
        QCOMPARE(prepared.convertToFormat(QImage::Format_ARGB32_Premultiplied),
            expected.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }

    // Runs the request for real against a test server, but step by step: the job is caught, run
    // and answered by hand, so the case controls when the challenge arrives and can watch where
    // the keyboard focus goes.
    void a_sent_code_puts_the_keyboard_in_the_code_field()
    {
        auto server = tavrik_sync::testing::Server::start();
        // Copies the ports the fixture installed and changes one field, so that the scratch
        // folders stay in force. Starting from default_sync_ports() would lose them.
        SyncPorts ports = *sync_ports();
        ports.default_server = server->url();
        set_sync_ports(std::move(ports));
        // Shared with the lambda in the port, so the list lives as long as the dialog that may
        // still add to it, whatever order the locals end in.
        auto jobs = std::make_shared<std::vector<BackgroundJob>>();
        auto dialog = f().dialog();
        // Replaced after the dialog was built, so the session read started during the build went
        // to the fixture's counter. That is why exactly one job is expected here after the click.
        dialog->port().run_in_background = [jobs](BackgroundJob job) { jobs->push_back(std::move(job)); };
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* view = new SyncDialogView(std::move(dialog));
        layout->addWidget(view);
        window.show();
        // A widget has the keyboard focus only inside the active window, so hasFocus() below would
        // stay false without this and the wait that follows.
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));

        auto* email = part<QLineEdit>(*view, "email");
        email->setFocus();
        QTest::keyClicks(email, QStringLiteral("ada@example.test"));
        QTest::mouseClick(part<QPushButton>(*view, "request-code"), Qt::LeftButton);
        QCOMPARE(jobs->size(), std::size_t(1));
        // A job has two halves. Calling it does the work and returns a second function; calling
        // that applies the result to the dialog. Both run on the test's thread here. The list is
        // emptied in between, so a job started by the answer would stand alone in it.
        auto answer = jobs->front()();
        jobs->clear();
        answer();
        QTRY_VERIFY(view->dialog().challenge && part<QLineEdit>(*view, "code"));
        QTRY_VERIFY(part<QLineEdit>(*view, "code")->hasFocus());
        // A later redraw of the dialog keeps it there while the code is typed.
        QTest::keyClicks(part<QLineEdit>(*view, "code"), QStringLiteral("12"));
        // Asks for a redraw while two characters are typed. If the field were built anew, both the
        // text and the focus would be lost in the middle of typing.
        view->dialog().notify();
        QTest::qWait(0);
        QVERIFY(part<QLineEdit>(*view, "code")->hasFocus());
        QCOMPARE(part<QLineEdit>(*view, "code")->text(), QStringLiteral("12"));
        QVERIFY(server->requests().size() >= 1);
    }

    void the_signed_in_page_reaches_the_commands()
    {
        SyncDialogView view(f().signed_in());
        QCOMPARE(part<QLabel>(view, "account-label")->text(), QStringLiteral("ala@example.test"));
        QVERIFY(part<QPushButton>(view, "enable-sync"));
        QVERIFY(part<QPushButton>(view, "accept-invite"));
        QVERIFY(part<QPushButton>(view, "reload-sync"));

        part<QPushButton>(view, "logout-sync")->click();
        // The count covers the whole life of the dialog, so it is one more than the click itself
        // adds. The job is dropped, and the dialog stays busy for the checks below.
        QCOMPARE(f().jobs, 2);
        QVERIFY(view.dialog().busy);
        QTest::qWait(0);
        QVERIFY(part<QLabel>(view, "sync-busy"));
        QVERIFY(!part<QPushButton>(view, "close-sync"));
        QVERIFY(!part<QPushButton>(view, "logout-sync"));
    }

    void the_account_page_shows_the_storage_card()
    {
        auto dialog = f().signed_in();
        // A set storage_task means that the figures are being fetched; what it points to does not
        // matter. Together with empty storage it gives the progress text.
        dialog->storage_task = std::make_shared<int>(0);
        SyncDialogView view(std::move(dialog));
        QCOMPARE(part<QLabel>(view, "storage-state")->text(), shown("Trwa operacja…"));

        // In order: limit, used, notebooks, images, files, and the list by notebook. 1,500,000
        // bytes are shown as "1,5 MB", far below the limit of 2 GB, so no warning appears.
        view.dialog().storage = StorageUsage { 2'000'000'000, 1'500'000, 1'500'000, 0, 0, {} };
        view.dialog().storage_task.reset();
        view.rebuild();
        QCOMPARE(part<QLabel>(view, "storage-used")->text(), QStringLiteral("1,5 MB"));
        QVERIFY(!part<QLabel>(view, "storage-warning"));

        // A failed refresh after a good one leaves no figures.
        view.dialog().storage.reset();
        view.rebuild();
        QCOMPARE(part<QLabel>(view, "storage-state")->text(), shown("Dane o zajętym miejscu są niedostępne."));
        QVERIFY(!part<QLabel>(view, "storage-used"));
    }

    // Follows one button through a busy spell and a changed folder. The same widget has to come
    // back after the first, so a job does not cost a rebuilt list, and it has to be replaced after
    // the second, because its row now says something else.
    void the_notebook_list_is_kept_while_it_shows_the_same()
    {
        auto dialog = f().signed_in();
        const fs::path other = f().scratch.notebook("Inny", {});
        dialog->config.bindings = { { f().notebook, USER, "n1", "owner" }, { other, USER, "n2", "editor" } };
        dialog->notebooks = { { "n1", "Zeszyt", "owner" }, { "n2", "Inny", "owner" } };
        SyncDialogView view(std::move(dialog));
        // The handler is set after the constructor has run, so the rebuild that follows is what
        // lets the content be made with it in place.
        view.open_share = [](const Binding&, const SyncConfig&) {};
        view.rebuild();
        view.resize(550, 900);
        view.show();
        // A QPointer turns null when its widget is deleted. It tells a kept button from a new one
        // reliably, where a plain pointer could dangle or match a reused address.
        QPointer<QPushButton> open = part<QPushButton>(view, "remote-n2");
        QVERIFY(open);
        QCOMPARE(open->text(), shown("Otwórz"));

        // A job starts and ends: the same rows, hidden meanwhile.
        view.dialog().busy = true;
        view.rebuild();
        QVERIFY(part<QLabel>(view, "sync-busy"));
        QVERIFY(open && !open->isVisible());
        view.dialog().busy = false;
        view.rebuild();
        QCOMPARE(part<QPushButton>(view, "remote-n2"), open.data());
        QVERIFY(open->isVisible());
        QVERIFY(part<QPushButton>(view, "invite-n1"));

        // The bound folder went: the list is built again and offers the download.
        fs::remove_all(other);
        view.rebuild();
        // Checked straight after rebuild(), with no turn of the event loop between: the outdated
        // row is gone at once, and a search by name cannot find the old button beside the new one.
        QVERIFY(!open);
        QCOMPARE(part<QPushButton>(view, "remote-n2")->text(), shown("Pobierz"));
    }

    // A job in a dialog whose list is longer than the window: the list
    // gives way to the progress line and comes back with the rows that show
    // the same as the same widgets where they were, neither squeezed nor
    // laid out again meanwhile, and the row the job changed built anew.
    void a_job_leaves_the_kept_rows_where_they_were()
    {
        auto dialog = f().signed_in();
        for (int i = 0; i < 40; ++i)
            dialog->notebooks.push_back({ "n" + std::to_string(i), "Zeszyt " + std::to_string(i), "owner" });
        SyncDialogView view(std::move(dialog));
        view.open_share = [](const Binding&, const SyncConfig&) {};
        view.rebuild();
        view.resize(550, 610);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The rows are built over several turns, so the last one is awaited before any geometry is
        // noted; otherwise later rows would still be arriving during the measurement.
        QTRY_VERIFY(part<QWidget>(view, "notebook-row-n39"));
        settle({ &view });
        QPointer<QWidget> card = part<QWidget>(view, "account-notebooks");
        QVERIFY(card && card->isVisible());

        // Every geometry change of a row, from here on.
        struct Moves final : QObject {
            QStringList seen;
            bool eventFilter(QObject* watched, QEvent* event) override
            {
                if (event->type() == QEvent::Resize || event->type() == QEvent::Move) {
                    const QRect at = static_cast<QWidget*>(watched)->geometry();
                    seen << QStringLiteral("%1 %2,%3 %4x%5").arg(watched->objectName()).arg(at.x()).arg(at.y())
                                .arg(at.width()).arg(at.height());
                }
                return false;
            }
        } moves;
        // Keeps the widget and its rectangle by object name. The QPointer shows later whether the
        // row survived, and the rectangle is compared even for a row that was replaced.
        std::map<QString, std::pair<QPointer<QWidget>, QRect>> before;
        for (int i = 0; i < card->layout()->count(); ++i) {
            QWidget* row = card->layout()->itemAt(i)->widget();
            before[row->objectName()] = { row, row->geometry() };
            row->installEventFilter(&moves);
        }
        QCOMPARE(before.size(), std::size_t(40));

        view.dialog().busy = true;
        // The signal is used here in place of rebuild(), because this is the path a real job
        // takes; the view answers in a later turn, hence the waiting checks after it.
        Q_EMIT view.dialog().changed();
        QTRY_VERIFY(part<QLabel>(view, "sync-busy"));
        settle({ &view });
        QVERIFY(!card->isVisible());
        // The job downloaded n5: it is bound here now.
        view.dialog().config.bindings.push_back({ f().scratch.notebook("Pobrany", {}), USER, "n5", "owner" });
        view.dialog().busy = false;
        Q_EMIT view.dialog().changed();
        QTRY_VERIFY(!part<QLabel>(view, "sync-busy"));
        settle({ &view });

        QVERIFY(card && card->isVisible());
        // Guards against painting being switched off for the exchange and not switched on again,
        // which would leave a visible card that no longer redraws.
        QVERIFY(card->updatesEnabled());
        for (const auto& [name, kept] : before) {
            auto* now = view.findChild<QWidget*>(name);
            QVERIFY2(now, qPrintable(name));
            // Holds for the rebuilt n5 as well: it takes the exact place of the row it replaces,
            // so nothing below it shifts.
            QCOMPARE(now->geometry(), kept.second);
            if (name == QLatin1String("notebook-row-n5")) {
                QVERIFY(!kept.first);
                QCOMPARE(part<QPushButton>(view, "remote-n5")->text(), shown("Otwórz"));
                QVERIFY(part<QPushButton>(view, "invite-n5"));
            } else {
                QVERIFY2(now == kept.first, qPrintable(name));
            }
        }
        QCOMPARE(part<QPushButton>(view, "remote-n6")->text(), shown("Pobierz"));
        // The filter went with the old n5 row and the new one is not watched, so this speaks for
        // the rows that were kept: not one was moved or resized, even for a moment.
        QCOMPARE(moves.seen, QStringList());
    }

    // A changed list keeps the rows that show the same and builds the
    // others; what it shows, row by row and in order, is what a view built
    // afresh on the same model shows.
    void a_changed_notebook_list_keeps_the_rows_that_show_the_same()
    {
        const fs::path other = f().scratch.notebook("Inny", {});
        // Returns a new but equal dialog on each call, since a view takes its dialog over and
        // cannot share it. The figures add up: 3,000,000 for notebooks, 700,000 for images and
        // 300,000 for files make the 4,000,000 used.
        auto model = [&] {
            auto dialog = f().signed_in();
            dialog->config.bindings = { { f().notebook, USER, "n1", "owner" }, { other, USER, "n2", "editor" } };
            for (const char* id : { "n1", "n2", "n3", "n4" })
                dialog->notebooks.push_back({ id, std::string("Zeszyt ") + id, "owner" });
            StorageUsage usage { 10'000'000, 4'000'000, 3'000'000, 700'000, 300'000, {} };
            for (const char* id : { "n1", "n2", "n3", "n4" })
                usage.notebooks.push_back({ id, std::string("Zeszyt ") + id, 1'000'000 });
            dialog->storage = usage;
            return dialog;
        };
        // Each row's name, whether it shows and where, its buttons' names and
        // texts, in order.
        auto rows = [](SyncDialogView& view) {
            QStringList seen;
            auto* card = part<QWidget>(view, "account-notebooks");
            for (int i = 0; i < card->layout()->count(); ++i) {
                QWidget* row = card->layout()->itemAt(i)->widget();
                QString line = row->objectName() + QLatin1Char('|') + row->accessibleName() + QLatin1Char('|')
                    + QString::number(row->isVisible()) + QLatin1Char('@') + QString::number(row->y()) + QLatin1Char('+')
                    + QString::number(row->height());
                for (auto* button : row->findChildren<QPushButton*>())
                    line += QLatin1Char('|') + button->objectName() + QLatin1Char('=') + button->text();
                seen << line;
            }
            return seen;
        };
        // Null when the list has no such row. The result is a QPointer, so it can be kept across
        // the rebuild and asked afterwards.
        auto row_of = [](SyncDialogView& view, const char* id) {
            return QPointer<QWidget>(view.findChild<QWidget*>(QStringLiteral("notebook-row-") + QLatin1String(id)));
        };
        struct Case {
            const char* name;
            std::function<void(SyncDialog&)> change;
            // Names rows that existed before, are still listed and must be new widgets. Removed
            // notebooks are left out, since they have no row to compare, and so is an added one
            // such as n5, which had none before.
            QStringList rebuilt; // rows built again; the others stay
        };
        // Removing a notebook moves the rows below it but changes nothing they show, so no row is
        // listed there. The folder case runs its change twice, once for each view; removing a
        // folder that is already gone does nothing.
        const std::vector<Case> cases {
            { "one figure changed", [](SyncDialog& d) { d.storage->notebooks[2].used_bytes = 5'000'000; },
                { "n3" } },
            { "a notebook gone", [](SyncDialog& d) { d.notebooks.erase(d.notebooks.begin() + 1); }, {} },
            { "a notebook renamed and one added",
                [](SyncDialog& d) {
                    d.notebooks[3].name = "Nowa nazwa";
                    d.notebooks.push_back({ "n5", "Zeszyt n5", "owner" });
                },
                { "n4" } },
            { "the bound folder went", [&](SyncDialog&) { fs::remove_all(other); }, { "n2" } },
            { "every notebook gone", [](SyncDialog& d) { d.notebooks.clear(); }, {} },
        };
        for (const Case& c : cases) {
            // Puts back the folder that one of the cases deletes, so that every case starts with
            // n2 downloaded. For a folder that exists this has no effect.
            fs::create_directories(other);
            // Shown, as the window shows it: the rows come and go in a
            // card that is laid out.
            SyncDialogView view(model());
            view.open_share = [](const Binding&, const SyncConfig&) {};
            view.rebuild();
            view.resize(550, 900);
            view.show();
            settle({ &view });
            std::map<QString, QPointer<QWidget>> before;
            for (const char* id : { "n1", "n2", "n3", "n4" })
                before[QLatin1String(id)] = row_of(view, id);
            c.change(view.dialog());
            view.rebuild();
            settle({ &view });

            // The second view gets a model with the same change applied before it is built. It has
            // no history, so it shows what the updated view has to look like.
            auto fresh_model = model();
            c.change(*fresh_model);
            SyncDialogView fresh(std::move(fresh_model));
            fresh.open_share = view.open_share;
            fresh.rebuild();
            fresh.resize(550, 900);
            fresh.show();
            settle({ &fresh });
            QCOMPARE(rows(view), rows(fresh));
            for (const auto& [id, row] : before) {
                // A row that is gone must have had its old widget deleted. For one that remains,
                // being the same widget and being listed as rebuilt must exclude each other: n3 in
                // the first case is a new widget and listed, n1 is the same widget and not listed,
                // and both pass.
                const QPointer<QWidget> now = row_of(view, id.toLatin1().constData());
                if (!now)
                    QVERIFY2(!row, qPrintable(QLatin1String(c.name) + QLatin1Char(' ') + id));
                else
                    QVERIFY2((now == row) != c.rebuilt.contains(id), qPrintable(QLatin1String(c.name) + QLatin1Char(' ') + id));
            }
        }
    }

    // A long list is built over a few turns of the event loop; a model that
    // changes meanwhile is what the finished list shows, in its order.
    void a_long_notebook_list_is_built_turn_by_turn_as_the_model_now_is()
    {
        auto dialog = f().signed_in();
        for (int i = 0; i < 300; ++i)
            dialog->notebooks.push_back({ "n" + std::to_string(i), "Zeszyt " + std::to_string(i), "owner" });
        SyncDialogView view(std::move(dialog));
        view.resize(550, 900);
        view.show();
        view.rebuild();
        auto* card = part<QWidget>(view, "account-notebooks");
        QVERIFY(card);
        // Checked before the event loop has turned: rebuild() itself leaves the list unfinished,
        // and the rest follows in later turns. That gap is where the model is changed below.
        QVERIFY(card->layout()->count() < 300);

        // Before the list is whole: one notebook gone, one renamed, one new.
        auto& notebooks = view.dialog().notebooks;
        // Removing index 10 takes n10 and shifts the rest, so index 250 is now n251. With n300
        // added the total is again 300.
        notebooks.erase(notebooks.begin() + 10);
        notebooks[250].name = "Nowa nazwa";
        notebooks.push_back({ "n300", "Zeszyt 300", "owner" });
        Q_EMIT view.dialog().changed();
        QTRY_COMPARE(card->layout()->count(), 300);
        // A list finished from the old model would have 300 rows too, so the count proves little.
        // This leaves time for turns still pending; then the names and their order are compared
        // with the model as it now is.
        QTest::qWait(20);
        QStringList shown_rows;
        for (int i = 0; i < card->layout()->count(); ++i)
            shown_rows << card->layout()->itemAt(i)->widget()->objectName() + QLatin1Char('|')
                    + card->layout()->itemAt(i)->widget()->accessibleName();
        QStringList wanted;
        for (const RemoteNotebook& notebook : view.dialog().notebooks)
            wanted << QStringLiteral("notebook-row-") + QString::fromStdString(notebook.id) + QLatin1Char('|')
                    + QString::fromStdString(notebook.name);
        QCOMPARE(shown_rows, wanted);
    }

    void english_users_read_no_polish_left_in_the_dialog()
    {
        // Inside a widget a bare tr() resolves to Qt's own and keeps the Polish.
        locale::detail::store_english(true);
        QStringList polish;
        auto collect = [&](SyncDialogView& view) {
            QStringList texts;
            for (auto* label : view.findChildren<QLabel*>())
                texts << label->text();
            for (auto* button : view.findChildren<QPushButton*>())
                texts << button->text();
            for (const QString& text : texts)
                // The fixture's notebook is called "Zeszyt": a name, not a text of ours.
                if (text != QStringLiteral("Zeszyt") && locale::detail::builtin_english(text.toStdString()))
                    polish << text;
        };
        {
            SyncDialogView signed_out(f().dialog());
            collect(signed_out);
        }
        {
            SyncDialogView signed_in(f().signed_in());
            collect(signed_in);
        }
        // Switched back before the comparison, not after it: a failing QCOMPARE returns from the
        // slot at once, and this class's cleanup() does not reset the language for the cases that
        // follow.
        locale::detail::store_english(false);
        QCOMPARE(polish.join(QLatin1Char('|')), QString());
    }

    // A QLabel guesses the format by default and would render this address in bold. The fixed
    // plain format keeps whatever an account or notebook is called as literal text.
    void a_name_is_shown_as_plain_text()
    {
        auto dialog = f().signed_in();
        dialog->account->email = "<b>ala</b>";
        SyncDialogView view(std::move(dialog));
        auto* label = part<QLabel>(view, "account-label");
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(label->text(), QStringLiteral("<b>ala</b>"));
    }

    // The button only asks: it calls the port's close, and whoever supplied the port closes the
    // window. The same model built as a page has neither that button nor the scroll area of the
    // dialog's form.
    void closing_goes_through_the_port_and_the_page_has_no_footer()
    {
        SyncDialogView view(f().dialog());
        part<QPushButton>(view, "close-sync")->click();
        QCOMPARE(f().closes, 1);

        SyncDialogView page(f().dialog(false, true));
        QVERIFY(part<QWidget>(page, "tavrik-sync"));
        QVERIFY(!part<QPushButton>(page, "close-sync"));
        QVERIFY(!part<QWidget>(page, "form-scroll"));
    }

    // The link lets its holder in, so it must not be readable on the screen. It leaves the dialog
    // by the clipboard alone, and there it has to be complete.
    void sharing_copies_the_link_without_showing_it()
    {
        auto dialog = f().signed_in(true);
        f().bind(*dialog, USER, "owner");
        dialog->invite_link = "tavrik://invite?token=secret";
        SyncDialogView view(std::move(dialog));
        for (auto* label : view.findChildren<QLabel*>())
            QVERIFY(!label->text().contains(QStringLiteral("secret")));
        part<QPushButton>(view, "share-copy")->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("tavrik://invite?token=secret"));
    }

    void the_owner_invites_as_viewer_or_editor()
    {
        auto dialog = f().signed_in(true);
        f().bind(*dialog, USER, "owner");
        SyncDialogView view(std::move(dialog));
        QVERIFY(part<QWidget>(view, "invitee"));
        QVERIFY(part<QPushButton>(view, "viewer"));
        QTest::keyClicks(part<QLineEdit>(view, "invitee"), QStringLiteral("ola@example.test"));
        // The typed address reaches the model's own field without a further step, which is where
        // the command reads it from.
        QCOMPARE(view.dialog().invitee->text(), QStringLiteral("ola@example.test"));
        // Choosing a role sends the invitation at once. No message and a busy dialog mean that the
        // address was accepted and a job was started.
        part<QPushButton>(view, "editor")->click();
        QCOMPARE(view.dialog().message, std::nullopt);
        QVERIFY(view.dialog().busy);
    }
};

class SyncStorageTextTest : public QObject {
    Q_OBJECT
private slots:
    // The language is one setting for the whole program. Resetting it here also covers a case that
    // stopped at a failed check with English still on.
    void cleanup() { locale::detail::store_english(false); }

    void bytes_read_in_decimal_units_in_both_languages()
    {
        struct Case {
            std::uint64_t bytes;
            const char* english;
            const char* polish;
        };
        // Units step by 1000 and stop at GB. The unit is chosen before rounding, so 999,999 bytes
        // read "1000 KB" and not "1 MB". One decimal is kept and a zero one dropped; 1.25 goes to
        // 1.2 and 1.35 to 1.4. The languages differ in the decimal sign alone.
        const std::vector<Case> cases {
            { 0, "0 B", "0 B" },
            { 999, "999 B", "999 B" },
            { 1000, "1 KB", "1 KB" },
            { 1500, "1.5 KB", "1,5 KB" },
            { 999'999, "1000 KB", "1000 KB" },
            { 1'250'000, "1.2 MB", "1,2 MB" },
            { 1'350'000, "1.4 MB", "1,4 MB" },
            { 1'500'000, "1.5 MB", "1,5 MB" },
            { 999'999'999, "1000 MB", "1000 MB" },
            { 2'000'000'000, "2 GB", "2 GB" },
            { 5'000'000'000'000, "5000 GB", "5000 GB" },
        };
        for (bool english : { true, false }) {
            locale::detail::store_english(english);
            for (const Case& c : cases)
                QCOMPARE(storage::format_bytes(c.bytes), std::string(english ? c.english : c.polish));
        }
    }
};

// The ring's arcs by numbers and what the card shows for each record.
class SyncStorageCardTest : public QObject {
    Q_OBJECT
    static constexpr std::uint64_t GB = 1'000'000'000;

    // Takes the figures in the order of the record's fields and leaves the list by notebook empty.
    // The sums are not checked, so a case can build records past their limit.
    static StorageUsage usage(std::uint64_t limit, std::uint64_t used, std::uint64_t notebooks,
        std::uint64_t images = 0, std::uint64_t files = 0)
    {
        return StorageUsage { limit, used, notebooks, images, files, {} };
    }
    // Joins the three steps the ring is made of: the segments, the total they are measured
    // against, and the arcs around a centre at (58, 58). The expected points in the cases follow
    // from a radius of 48, so the top of the ring is (58, 10).
    static std::vector<storage::Arc> arcs(const StorageUsage& usage)
    {
        return storage::ring_arcs(storage::segments(usage, theme::kit().colours), storage::ring_total(usage),
            QPointF(58, 58));
    }
    // The indexes of the segments that got an arc, in drawing order: 0 notebooks, 1 images, 2
    // files, 3 free space. An empty or tiny share leaves a gap in the numbers, not a renumbering.
    static std::vector<std::size_t> drawn(const StorageUsage& usage)
    {
        std::vector<std::size_t> segments;
        for (const auto& arc : arcs(usage))
            segments.push_back(arc.segment);
        return segments;
    }
    static QStringList texts(QWidget& card, const char* name)
    {
        QStringList found;
        for (auto* label : card.findChildren<QLabel*>(QString::fromLatin1(name)))
            found << label->text();
        return found;
    }
    // The points come from sines and cosines, so they are compared within a thousandth of a pixel
    // on each axis instead of exactly.
    static bool close_to(QPointF a, QPointF b) { return std::abs(a.x() - b.x()) < 1e-3 && std::abs(a.y() - b.y()) < 1e-3; }

private slots:
    void cleanup() { locale::detail::store_english(false); }

    void the_ring_draws_each_share_clockwise_from_the_top()
    {
        // One category holding everything: a whole circle of 101 steps.
        const auto full = arcs(usage(100, 100, 100));
        QCOMPARE(full.size(), std::size_t(1));
        // The number of steps is the angle times 16, rounded up. A full circle gives 2π × 16 ≈
        // 100.5, so 101 steps and 102 points, the first and last of which coincide at the top.
        QCOMPARE(full[0].points.size(), std::size_t(102));
        QVERIFY(close_to(full[0].points.front(), QPointF(58, 10)));
        QVERIFY(close_to(full[0].points.back(), QPointF(58, 10)));
        QVERIFY(full[0].points[1].x() > 58); // clockwise on screen

        // A quarter each for notebooks and images, half free: the arcs meet.
        const auto shared = arcs(usage(400, 200, 100, 100));
        QCOMPARE(shared.size(), std::size_t(3));
        QCOMPARE(shared[0].points.size(), std::size_t(27)); // ceil(π/2 × 16) steps
        QVERIFY(close_to(shared[0].points.back(), QPointF(106, 58)));
        QVERIFY(close_to(shared[1].points.front(), shared[0].points.back()));
        QVERIFY(close_to(shared[1].points.back(), QPointF(58, 106)));
        QCOMPARE(shared[2].segment, std::size_t(3));
        QVERIFY(close_to(shared[2].points.back(), QPointF(58, 10)));

        struct Case {
            const char* name;
            StorageUsage usage;
            std::vector<std::size_t> segments;
        };
        // A total of 0 draws nothing, which also avoids dividing by it. With 300 used of 100 the
        // shares are thirds of the use and no free arc remains. One byte of 10 GB is too small a
        // share to draw, yet the one free byte out of 100 is drawn.
        for (const Case& c : {
                 Case { "nothing at all", usage(0, 0, 0), {} },
                 Case { "past the limit, measured against use", usage(100, 300, 100, 100, 100), { 0, 1, 2 } },
                 Case { "one byte against 10 GB", usage(10 * GB, 1, 1), { 3 } },
                 Case { "one byte below the limit", usage(100, 99, 99), { 0, 3 } },
             })
            QVERIFY2(drawn(c.usage) == c.segments, c.name);
    }

    // The amounts are listed as notebooks, images, files and free space. The warning appears once
    // use reaches the limit, so 0 of 0 warns as well, and free space stops at 0 B when use goes
    // past it.
    void the_card_shows_amounts_legend_and_warning()
    {
        struct Case {
            const char* name;
            StorageUsage usage;
            QStringList amounts;
            const char* used;
            const char* limit;
            bool warning;
        };
        for (const Case& c : {
                 // The last row shows rounding at work: 10 GB less one byte is still written as
                 // "10 GB", while the row above it keeps its single free byte visible.
                 Case { "limit 0", usage(0, 0, 0), { "0 B", "0 B", "0 B", "0 B" }, "0 B", "z limitu 0 B", true },
                 Case { "past the limit", usage(1000, 1500, 1000, 500), { "1 KB", "500 B", "0 B", "0 B" }, "1,5 KB",
                     "z limitu 1 KB", true },
                 Case { "one byte below", usage(1000, 999, 999), { "999 B", "0 B", "0 B", "1 B" }, "999 B",
                     "z limitu 1 KB", false },
                 Case { "one byte of 10 GB", usage(10 * GB, 1, 1), { "1 B", "0 B", "0 B", "10 GB" }, "1 B",
                     "z limitu 10 GB", false },
             }) {
            // The card is made without a parent, so the test owns it and deletes it at the end of
            // each round.
            std::unique_ptr<QWidget> card(storage::card(c.usage, false, theme::kit().colours));
            QVERIFY2(texts(*card, "storage-amount") == c.amounts, c.name);
            QCOMPARE(texts(*card, "storage-used"), QStringList { QString::fromUtf8(c.used) });
            QCOMPARE(texts(*card, "storage-limit"), QStringList { QString::fromUtf8(c.limit) });
            QCOMPARE(static_cast<bool>(card->findChild<QLabel*>(QStringLiteral("storage-warning"))), c.warning);
        }

        // The warning is the card's own sentence in each language.
        locale::detail::store_english(true);
        std::unique_ptr<QWidget> english(storage::card(usage(0, 0, 0), false, theme::kit().colours));
        QCOMPARE(texts(*english, "storage-warning"), QStringList { QStringLiteral("You’ve reached your sync storage limit.") });
        QCOMPARE(texts(*english, "storage-limit"), QStringList { QStringLiteral("of 0 B") });
    }

    // With no figures the second argument decides the text: true for a fetch that is running,
    // false for one that ended without a result. No ring is drawn, since an empty one would look
    // like unused storage.
    void without_a_record_the_card_says_why()
    {
        std::unique_ptr<QWidget> loading(storage::card(std::nullopt, true, theme::kit().colours));
        QCOMPARE(texts(*loading, "storage-state"), QStringList { shown("Trwa operacja…") });
        std::unique_ptr<QWidget> missing(storage::card(std::nullopt, false, theme::kit().colours));
        QCOMPARE(texts(*missing, "storage-state"), QStringList { shown("Dane o zajętym miejscu są niedostępne.") });
        QVERIFY(!missing->findChild<QWidget*>(QStringLiteral("storage-ring")));
    }
};

// Opens the dialog with open_dialog() over a real owner window, so the modal layer takes part:
// title, size, the moment of showing and the refusal to close.
class SyncDialogWindowTest : public QObject {
    Q_OBJECT
    std::unique_ptr<Fixture> m_f;
    Fixture& f() { return *m_f; }

private slots:
    void init() { m_f = std::make_unique<Fixture>(); }
    void cleanup() { m_f.reset(); }

    void the_window_is_titled_and_sized_by_its_use()
    {
        struct Case {
            bool share;
            const char* title;
            QSize size;
        };
        for (const Case& c : { Case { false, "Konto i synchronizacja", QSize(550, 610) },
                 Case { true, "Udostępnij zeszyt", QSize(440, 330) } }) {
            // A new owner for each round, because an owner holds one dialog at a time. The dialog
            // is closed before the owner ends with the round.
            QWidget owner;
            owner.resize(1200, 900);
            owner.show();
            const SyncSettingsSource source { {}, f().scratch.root() / "config", f().notebook, {}, c.share };
            QPointer<QWidget> opened = open_dialog(source, &owner, std::nullopt);
            QVERIFY(opened);
            auto* shown_modal = modal::modal_of(opened);
            QVERIFY(shown_modal);
            QCOMPARE(shown_modal->title(), shown(c.title));
            QCOMPARE(opened->size(), c.size);
            modal::close(opened);
        }
    }

    // The dialog is registered at once and shows a few turns later, its
    // blocks built in a step of their own, after the window was polished
    // with the view empty (a change of the model meanwhile builds nothing
    // sooner), so that it shows complete and no turn holds all of it.
    void the_dialog_builds_its_blocks_in_a_step_before_it_shows()
    {
        // Watches the whole application for the first Show of a window that contains the dialog's
        // column and counts the blocks at that instant. The value -1 means not seen yet, and the
        // test for it keeps later shows from overwriting the first count.
        struct FirstShow final : QObject {
            int blocks = -1;
            bool eventFilter(QObject* watched, QEvent* event) override
            {
                auto* widget = qobject_cast<QWidget*>(watched);
                if (event->type() == QEvent::Show && widget && widget->isWindow() && blocks < 0)
                    if (auto* column = widget->findChild<QWidget*>(QStringLiteral("tavrik-sync")))
                        blocks = int(column->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size());
                return false;
            }
        } first;
        const auto blocks = [](SyncDialogView& view) {
            return part<QWidget>(view, "tavrik-sync")->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size();
        };
        QWidget owner;
        owner.resize(1200, 900);
        owner.show();
        const SyncSettingsSource source { {}, f().scratch.root() / "config", f().notebook, {}, false };
        // Installed before the dialog is opened, so its first Show cannot slip past. The owner is
        // shown already and does not disturb the count.
        qApp->installEventFilter(&first);
        QPointer<QWidget> opened = open_dialog(source, &owner, std::nullopt);
        QVERIFY(opened);
        QVERIFY(modal::is_open(&owner));
        QVERIFY(!opened->isVisible());
        auto* view = opened->findChild<SyncDialogView*>();
        QVERIFY(view);
        QCOMPARE(blocks(*view), 0);
        // A change of the model while the view is still empty. It must not bring the building
        // forward, which the count of 0 after the posted events confirms.
        view->dialog().notify();
        // The window polished: still empty.
        QCoreApplication::sendPostedEvents();
        QVERIFY(!opened->isVisible());
        QCOMPARE(blocks(*view), 0);
        QTRY_VERIFY(opened->isVisible());
        qApp->removeEventFilter(&first);
        // The count taken at the Show event itself. The check after it would also pass if the
        // blocks had been added just after showing, so this one carries the point of the case.
        QVERIFY(first.blocks > 0);
        QVERIFY(blocks(*view) > 0);
        modal::close(opened);
    }

    // Dismissal is asked of the model each time, not fixed at opening: the answer changes as soon
    // as busy or browser_task does, without any redraw. The second open_dialog() call for the same
    // owner returns nothing and leaves the first as it is.
    void a_second_dialog_does_not_open_and_a_busy_one_refuses_to_close()
    {
        QWidget owner;
        owner.resize(1200, 900);
        owner.show();
        const SyncSettingsSource source { {}, f().scratch.root() / "config", f().notebook, {}, false };
        QPointer<QWidget> opened = open_dialog(source, &owner, QStringLiteral("tavrik://invite?token=x"));
        QVERIFY(opened);
        auto* view = opened->findChild<SyncDialogView*>();
        QCOMPARE(view->dialog().invitation->text(), QStringLiteral("tavrik://invite?token=x"));
        QVERIFY(!open_dialog(source, &owner, std::nullopt));

        // Reading the saved session keeps it busy.
        QVERIFY(!modal::modal_of(opened)->can_dismiss());
        view->dialog().busy = false;
        QVERIFY(modal::modal_of(opened)->can_dismiss());

        // A browser sign-in waiting holds it too, until "Anuluj logowanie".
        f().start_browser(view->dialog());
        // Needed for the click that follows: the sign-in was started behind the view's back, so
        // the cancel button does not exist until the view is rebuilt.
        view->rebuild();
        QVERIFY(!modal::modal_of(opened)->can_dismiss());
        part<QPushButton>(*view, "cancel-browser-login")->click();
        QVERIFY(modal::modal_of(opened)->can_dismiss());
        modal::close(opened);
        QVERIFY(!modal::is_open(&owner));
    }
};

// The workspace's ways in, over a real window's workspace with the snapshot
// gate held by the test.
class SyncDialogOpeningTest : public QObject {
    Q_OBJECT
    std::unique_ptr<Fixture> m_f;
    std::shared_ptr<testing::Fakes> fakes;
    std::unique_ptr<QWidget> owner;
    std::unique_ptr<Workspace> w;

    // What the page gate was handed; the test answers for the page.
    using Held = std::pair<QPointer<Workspace>, std::function<void(Workspace&)>>;
    // Static because the gate is a plain function with no object to reach. The list therefore
    // outlives a case, and init() empties it so that no request from an earlier case is answered
    // in a later one.
    static std::vector<Held>& held()
    {
        static std::vector<Held> actions;
        return actions;
    }
    static void holding_gate(Workspace& workspace, std::function<void(Workspace&)> action)
    {
        held().emplace_back(&workspace, std::move(action));
    }
    // The list is taken out and left empty before the actions run, so an action that asks the gate
    // again adds to a new list and does not disturb the loop. A workspace deleted in the meantime
    // has turned its QPointer null and is skipped.
    static void answer_gate()
    {
        for (auto& [workspace, action] : std::exchange(held(), {}))
            if (workspace)
                action(*workspace);
    }

    // The workspace is wired as usual and then its snapshot gate is replaced, so an opening stops
    // there until answer_gate() lets it go on.
    std::unique_ptr<Workspace> window(std::optional<fs::path> path)
    {
        auto made = testing::main_window(fakes, std::move(path));
        made->wiring().snapshot_gate = holding_gate;
        return made;
    }
    QWidget* dialog_window(QWidget& of) const
    {
        auto entry = modal::ModalWindows::get().entry(&of);
        return entry ? entry->window.data() : nullptr;
    }
    // The model belongs to the view inside the modal window, so the pointer is good only while
    // that window is open. Null when the owner has no modal or it holds no sync dialog.
    SyncDialog* opened(QWidget& of) const
    {
        QWidget* modal_window = dialog_window(of);
        auto* view = modal_window ? modal_window->findChild<SyncDialogView*>() : nullptr;
        return view ? &view->dialog() : nullptr;
    }

private slots:
    // The order matters: the fixture's ports and the preferences path have to be in place before
    // the workspace is made, since opening the dialog depends on both.
    void init()
    {
        m_f = std::make_unique<Fixture>();
        held().clear();
        fakes = std::make_shared<testing::Fakes>();
        fakes->preferences_path = m_f->scratch.preferences();
        owner = std::make_unique<QWidget>();
        owner->resize(1200, 900);
        owner->show();
        w = window(m_f->notebook);
    }
    // Closes a dialog that a failed check left open, then gives its closing a turn. The settings
    // page's sources are global and are put back to empty. The workspace and the owner go before
    // the fixture, whose destructor removes the folders they use.
    void cleanup()
    {
        // The fake window's system language is English.
        locale::detail::store_english(false);
        if (QWidget* open = dialog_window(*owner))
            modal::close(open);
        QTest::qWait(1);
        view::settings::embedded_sources() = view::settings::EmbeddedSources();
        w.reset();
        owner.reset();
        m_f.reset();
    }

    // An opening has two stages: the request is held at the gate, and the dialog appears when the
    // page has answered. While one is open, further requests are turned away before the gate, so
    // the page is not asked for a snapshot in vain.
    void the_dialog_opens_once_the_page_answers()
    {
        open_sync_dialog(*w, std::nullopt, std::nullopt, *owner);
        QVERIFY(!dialog_window(*owner));
        QCOMPARE(held().size(), std::size_t(1));
        answer_gate();
        SyncDialog* dialog = opened(*owner);
        QVERIFY(dialog);
        QCOMPARE(modal::modal_of(dialog_window(*owner))->title(), shown("Konto i synchronizacja"));
        QCOMPARE(dialog_window(*owner)->size(), QSize(550, 610));
        QCOMPARE(dialog->root, std::optional(m_f->notebook));
        QCOMPARE(dialog->settings, m_f->scratch.root() / "config");
        QVERIFY(!dialog->share && !dialog->page);

        // Open: a second request asks nothing and raises nothing.
        const int raises = fakes->modal_raises;
        open_sync_dialog(*w, std::nullopt, std::nullopt, *owner);
        share_notebook(*w, m_f->notebook, *owner);
        QVERIFY(held().empty());
        QCOMPARE(opened(*owner), dialog);
        QCOMPARE(fakes->modal_raises, raises);
    }

    // Sharing uses the folder it is given, here not the window's own notebook. The first dialog
    // has to be closed before the invitation is opened, because an owner that has one open refuses
    // the next.
    void sharing_and_invitations()
    {
        const fs::path other = m_f->scratch.notebook("Inny", { { "b.md", "# B\n" } });
        share_notebook(*w, other, *owner);
        answer_gate();
        SyncDialog* dialog = opened(*owner);
        QVERIFY(dialog);
        QCOMPARE(modal::modal_of(dialog_window(*owner))->title(), shown("Udostępnij zeszyt"));
        QCOMPARE(dialog_window(*owner)->size(), QSize(440, 330));
        QVERIFY(dialog->share);
        QCOMPARE(dialog->root, std::optional(other));
        modal::close(dialog_window(*owner));

        open_sync_dialog(*w, QStringLiteral("tavrik://invite?token=abc"), std::nullopt, *owner);
        answer_gate();
        QVERIFY(opened(*owner));
        QCOMPARE(opened(*owner)->invitation->text(), QStringLiteral("tavrik://invite?token=abc"));
        QVERIFY(!opened(*owner)->share);
    }

    // A window on one file has no notebook to synchronise. The dialog still opens, for the account
    // itself, but without a root, and so it has no current notebook to show.
    void a_single_file_open_alone_gives_no_root()
    {
        w = window(m_f->notebook / "a.md");
        QVERIFY(w->session && w->session->single_document());
        QCOMPARE(sync_settings_root(*w), std::nullopt);
        open_sync_dialog(*w, std::nullopt, std::nullopt, *owner);
        answer_gate();
        QVERIFY(opened(*owner));
        QCOMPARE(opened(*owner)->root, std::nullopt);
    }

    void refused_openings()
    {
        // A page that never answers (its three seconds ran out): nothing.
        open_sync_dialog(*w, std::nullopt, std::nullopt, *owner);
        // Dropping the held action is the same as a page that gives no answer: the opening simply
        // never goes on and leaves no dialog behind.
        held().clear();
        QVERIFY(!dialog_window(*owner));

        // Unsaved task edits that cannot be left.
        testing::Scratch::write(m_f->notebook / "Tasks.md", "- [ ] Call the bank\n");
        refresh_tasks(*w);
        QCOMPARE(w->tasks.size(), std::size_t(1));
        select_task(*w, w->tasks.front());
        // An edit in the task inspector that is not saved yet. The opening has to leave it first;
        // as it cannot, it stops after the gate and reports through the window's error.
        w->inspector.title_input->set_text(QStringLiteral("Call the bank today"));
        open_sync_dialog(*w, std::nullopt, std::nullopt, *owner);
        answer_gate();
        QVERIFY(!dialog_window(*owner));
        QVERIFY(w->error);
        // Destroyed before the next window is made. The assignment below would create the new one
        // first, and the old one with its unsaved edit would still be alive beside it.
        w.reset();

        // A save that meets a change on disk it may not merge.
        w = window(m_f->notebook);
        navigation::navigate(*w, testing::document("a.md"));
        // With merging off, text typed in the editor and a different text on disk cannot be
        // brought together. The save before the opening must stop as a conflict, and the check of
        // the file below confirms that the other text was not overwritten.
        w->session->set_merge_on_save(false);
        w->pages.markdown->set_text(QStringLiteral("# A\nmine\n"));
        testing::Scratch::write(m_f->notebook / "a.md", "# A\ntheirs\n");
        open_sync_dialog(*w, std::nullopt, std::nullopt, *owner);
        answer_gate();
        QVERIFY(!dialog_window(*owner));
        QVERIFY(w->save_conflict);
        QCOMPARE(testing::Scratch::read(m_f->notebook / "a.md"), std::string("# A\ntheirs\n"));

        // Without a preferences file nothing opens and no page is asked.
        fakes->preferences_path.reset();
        // Without preferences there is no source for the settings, which is found out before the
        // gate: the list of held requests stays empty. The settings panel is refused on the same
        // ground.
        w = window(m_f->notebook);
        QCOMPARE(sync_settings_source(*w), std::nullopt);
        open_sync_dialog(*w, std::nullopt, std::nullopt, *owner);
        QVERIFY(held().empty());
        QVERIFY(!dialog_window(*owner));
        QVERIFY(!sync_settings_panel(*w, true, std::nullopt));
    }

    void the_settings_page_holds_the_page_view()
    {
        install_settings_page();
        auto page = view::settings::embedded_sources().sync_view(*w);
        QVERIFY(page);
        auto* view = qobject_cast<SyncDialogView*>(page->widget());
        QVERIFY(view);
        QVERIFY(view->dialog().page);
        QVERIFY(part<QWidget>(*view, "tavrik-sync"));
        QVERIFY(!part<QPushButton>(*view, "close-sync"));
        // Made empty, for the page to take in; built when the page says so.
        const auto blocks = [view] {
            return part<QWidget>(*view, "tavrik-sync")->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size();
        };
        // A page is held back on purpose, so a change of the model builds nothing even after the
        // event loop has turned. Only build_held() fills it.
        view->dialog().notify();
        QTest::qWait(1);
        QCOMPARE(blocks(), 0);
        page->build_held();
        QVERIFY(blocks() > 0);
        // Started after the building, so what it counts comes from the work and the changes below.
        QSignalSpy changes(page.get(), &view::settings::EmbeddedView::changed);

        // Work in the dialog (here the saved session's read, held busy by the
        // test once the real read has ended, so the check does not race it)
        // keeps the window open.
        QTRY_VERIFY(view->dialog().idle());
        view->dialog().busy = true;
        QVERIFY(page->busy());
        // Moving to another root while work is running is refused without a message: the root
        // stays. The same call after the work has ended takes effect, so the order of the two
        // calls is the point here.
        page->retarget(std::nullopt);
        QCOMPARE(view->dialog().root, std::optional(m_f->notebook));
        view->dialog().busy = false;
        view->dialog().notify();
        QVERIFY(!page->busy());
        QVERIFY(!changes.isEmpty());
        page->retarget(std::nullopt);
        QCOMPARE(view->dialog().root, std::nullopt);

        // A row's "Zaproś" opens the sharing dialog over the window that
        // shows the page.
        QWidget settings_window;
        auto* layout = new QVBoxLayout(&settings_window);
        layout->addWidget(page->widget());
        settings_window.resize(620, 900);
        settings_window.show();
        SyncDialog& dialog = view->dialog();
        // The page has no root of its own by now, so the sharing dialog can learn its notebook
        // only from the row's binding. The binding exists in this model alone and was not saved,
        // which shows that the page's configuration is handed over and not read again.
        dialog.account = Account { "http://127.0.0.1:1", "token", USER, std::nullopt, "device" };
        dialog.config.bindings = { { m_f->notebook, USER, "n1", "owner" } };
        dialog.notebooks = { { "n1", "Zeszyt", "owner" } };
        view->rebuild();
        part<QPushButton>(*view, "invite-n1")->click();
        SyncDialog* sharing = opened(settings_window);
        QVERIFY(sharing);
        QVERIFY(sharing->share);
        QCOMPARE(sharing->root, std::optional(m_f->notebook));
        // The binding made after the page opened is the one it shares.
        QCOMPARE(sharing->config.bindings.size(), std::size_t(1));
        QCOMPARE(sharing->config.bindings[0].remote, std::string("n1"));
        QVERIFY(!dialog_window(*owner));
        modal::close(dialog_window(settings_window));
        layout->removeWidget(page->widget());

        fakes->preferences_path.reset();
        auto unsourced = window(m_f->notebook);
        QVERIFY(!view::settings::embedded_sources().sync_view(*unsourced));
    }

    // Two dialogs share one settings folder and a third uses another. A finished run is published
    // with its folder, and the folder decides who takes over the new bindings.
    void a_finished_run_elsewhere_reaches_every_dialog_of_those_settings()
    {
        QWidget second_owner;
        second_owner.resize(1200, 900);
        second_owner.show();
        auto second = window(m_f->notebook);
        open_sync_dialog(*w, std::nullopt, std::nullopt, *owner);
        // Both requests wait at the gate and one answer_gate() below releases them. The third
        // dialog is opened directly from a source and does not pass the gate.
        open_sync_dialog(*second, std::nullopt, std::nullopt, second_owner);
        // Another configuration folder.
        QWidget third_owner;
        third_owner.show();
        SyncSettingsSource elsewhere { {}, m_f->scratch.root() / "other", std::nullopt, {}, false };
        QVERIFY(open_dialog(elsewhere, &third_owner, std::nullopt));
        answer_gate();
        std::vector<SyncDialog*> dialogs { opened(*owner), opened(second_owner), opened(third_owner) };
        for (SyncDialog* dialog : dialogs) {
            QVERIFY(dialog);
            dialog->busy = false;
        }
        // Only the first dialog has an account. Both of the same folder get the bindings, but
        // storage figures can be asked for only with an account, so only this one starts a storage
        // task.
        dialogs[0]->account = Account { "http://127.0.0.1:1", "token", USER, std::nullopt, "device" };

        SyncConfig theirs;
        theirs.bindings.push_back(Binding { m_f->notebook, USER, "remote-1", "owner" });
        SyncFinished::instance().publish(m_f->scratch.root() / "config", theirs, std::nullopt);
        // Compared right after publish(), with no turn of the event loop: the dialogs are updated
        // within the call.
        QCOMPARE(dialogs[0]->config.bindings, theirs.bindings);
        QCOMPARE(dialogs[1]->config.bindings, theirs.bindings);
        QVERIFY(dialogs[2]->config.bindings.empty());
        // The signed-in one asks for its storage figures again.
        QVERIFY(dialogs[0]->storage_task);
        QVERIFY(!dialogs[1]->storage_task);

        // These two owners are locals of the case, and cleanup() closes only the dialog over the
        // shared owner, so theirs have to be closed here.
        modal::close(dialog_window(second_owner));
        modal::close(dialog_window(third_owner));
    }
};

// Static objects, set up before main() creates the application, through which
// run_registered_tests() learns of the classes above. A new test class needs a line of its own
// here.
testing::Registration<SyncDialogDescribeTest> describing;
testing::Registration<SyncDialogWindowTest> windows;
testing::Registration<SyncDialogOpeningTest> opening;
testing::Registration<SyncDialogViewTest> viewing;
testing::Registration<SyncStorageTextTest> storage_text;
testing::Registration<SyncStorageCardTest> storage_card;

} // namespace
} // namespace tavrik_desktop::workspace::sync

#include "view_test.moc"
