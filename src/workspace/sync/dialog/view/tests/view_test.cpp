// What each dialog state shows, on the pure description and on the widgets
// under the offscreen platform; the storage figures' text.
#include "tavrik_desktop/workspace/sync/describe.h"
#include "tavrik_desktop/workspace/sync/storage.h"
#include "tavrik_desktop/workspace/sync/view.h"

#include "fixture.h"

#include "tavrik_desktop/locale/detail/tables.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/modal/modal_view.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>

namespace tavrik_desktop::workspace::sync {
namespace {

namespace fs = std::filesystem;
using testing::Scratch;

QString shown(std::string_view polish) { return QString::fromUtf8(locale::tr(polish)); }

const std::string USER = "user-1";

// A dialog on a notebook folder with no server behind it: the saved-session
// read and every browser poll stay queued, so the test sets the state.
class Fixture {
public:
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

    std::unique_ptr<SyncDialog> dialog(bool share = false, bool page = false)
    {
        DialogPort port;
        port.run_in_background = [this](BackgroundJob) { ++jobs; };
        port.close = [this] { ++closes; };
        port.browser_sign_in = [this](account::SignInProvider provider, account::SignInWindow window,
                                   account::BrowserSignIn::Done done) {
            browser_starts.push_back(provider);
            return std::make_unique<account::BrowserSignIn>(provider, std::move(window), std::move(done));
        };
        auto made = SyncSettingsSource { {}, scratch.root() / "config", notebook, {}, share }.build(page, std::nullopt,
            std::move(port));
        made->busy = false;
        return made;
    }
    std::unique_ptr<SyncDialog> signed_in(bool share = false, bool page = false)
    {
        auto made = dialog(share, page);
        made->account = Account { "http://127.0.0.1:1", "token", USER, std::string("ala@example.test"), "device" };
        return made;
    }
    void bind(SyncDialog& dialog, std::string user, std::string role)
    {
        dialog.config.bindings.push_back(Binding { notebook, std::move(user), "remote-1", std::move(role) });
    }
    void start_browser(SyncDialog& dialog) { dialog.browser_task = std::make_unique<account::BrowserSignIn>(
        account::SignInProvider::Apple, account::SignInWindow {}, [](auto) {}); }

    Scratch scratch;
    fs::path notebook;
    int jobs = 0;
    int closes = 0;
    std::vector<account::SignInProvider> browser_starts;
};

Description described(const SyncDialog& dialog, std::optional<std::string> auto_error = std::nullopt)
{
    return describe(dialog, std::move(auto_error), std::nullopt);
}

template<typename T>
T* part(QWidget& view, const char* name)
{
    return view.findChild<T*>(QString::fromLatin1(name));
}

class SyncDialogDescribeTest : public QObject {
    Q_OBJECT
    std::unique_ptr<Fixture> m_f;
    Fixture& f() { return *m_f; }

private slots:
    void init() { m_f = std::make_unique<Fixture>(); }
    void cleanup() { m_f.reset(); }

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
                    f.bind(d, "user-2", "owner");
                },
                Action::OtherAccount, true },
            { "sharing as editor", true,
                [](Fixture& f, SyncDialog& d) {
                    d.account = f.signed_in()->account;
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
                    d.invite_link = "tavrik://invite?token=t";
                },
                Action::InviteReady, true },
        };
        for (const Case& c : cases) {
            auto dialog = f().dialog(c.share);
            c.set(f(), *dialog);
            const Description d = described(*dialog);
            QVERIFY2(d.action == c.action, c.name);
            QVERIFY2(d.close == c.close, c.name);
            QVERIFY2(d.header == !c.share && d.privacy == !c.share, c.name);
            QVERIFY2(d.notebook_name.has_value() == c.share, c.name);
        }
    }

    void the_status_row_prefers_the_message_and_offers_retry_only_when_idle()
    {
        auto dialog = f().signed_in();
        f().bind(*dialog, USER, "owner");
        Description d = described(*dialog, "automatic failure");
        QCOMPARE(d.status, std::optional(QStringLiteral("automatic failure")));
        QVERIFY(!d.retry);

        dialog->message = "the command failed";
        dialog->retry = Retry { Retry::Sync { f().notebook, false } };
        d = described(*dialog, "automatic failure");
        QCOMPARE(d.status, std::optional(QStringLiteral("the command failed")));
        QVERIFY(d.retry);

        dialog->busy = true;
        QVERIFY(!described(*dialog).retry);
        dialog->busy = false;
        f().start_browser(*dialog);
        QVERIFY(!described(*dialog).retry);
        dialog->browser_task.reset();

        // A retry without any status text is not offered.
        dialog->message.reset();
        d = described(*dialog);
        QVERIFY(!d.status);
        QVERIFY(!d.retry);
    }

    void an_automatic_error_shows_only_for_a_notebook_bound_here()
    {
        auto dialog = f().signed_in();
        f().bind(*dialog, "user-2", "owner");
        QVERIFY(!described(*dialog, "automatic failure").status);
        auto signed_out = f().dialog();
        f().bind(*signed_out, USER, "owner");
        QVERIFY(!described(*signed_out, "automatic failure").status);
    }

    void the_profile_error_is_labelled_for_a_signed_in_account_only()
    {
        auto dialog = f().signed_in();
        QCOMPARE(describe(*dialog, std::nullopt, "no network").profile_error,
            std::optional(shown("Profil konta:") + QStringLiteral(" no network")));
        dialog->account.reset();
        QVERIFY(!describe(*dialog, std::nullopt, "no network").profile_error);
    }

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

        dialog->config.bindings.front().user = "user-2";
        d = described(*dialog);
        QCOMPARE(d.current->status, shown("Połączony z innym kontem"));
        QVERIFY(d.current->button.isEmpty());

        dialog->account->email.reset();
        QCOMPARE(described(*dialog).account_label, shown("Konto Tavrik"));

        dialog->root.reset();
        QVERIFY(!described(*dialog).current);
    }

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

    void the_settings_page_has_no_footer()
    {
        auto dialog = f().signed_in(false, true);
        const Description d = described(*dialog);
        QVERIFY(!d.footer);
        QVERIFY(!d.close);
    }

    void account_notebook_rows()
    {
        auto dialog = f().signed_in();
        const fs::path other = f().scratch.root() / "Inny";
        fs::create_directories(other);
        const fs::path gone = f().scratch.root() / "Usunięty";
        fs::create_directories(gone);
        const fs::path link = f().scratch.root() / "Dowiązanie";
        fs::create_directory_symlink(other, link);
        dialog->notebooks = {
            { "n-owned", "Własny", "owner" },
            { "n-editor", "Redagowany", "owner" },
            { "n-foreign", "Cudzy", "viewer" },
            { "n-gone", "Usunięty", "editor" },
            { "n-link", "Przez dowiązanie", "something" },
        };
        dialog->config.bindings = {
            { other, USER, "n-owned", "owner" },
            { other, USER, "n-editor", "editor" },
            { other, "user-2", "n-foreign", "viewer" },
            { gone, USER, "n-gone", "editor" },
            { link, USER, "n-link", "owner" },
        };
        StorageUsage usage;
        usage.notebooks = { { "n-owned", "Własny", 1'500'000 } };
        dialog->storage = usage;

        Description d = described(*dialog);
        QCOMPARE(d.notebooks.size(), std::size_t(5));
        struct Expected {
            bool top_border, can_invite, downloaded;
            QString role;
            std::optional<QString> usage;
        };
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
        QVERIFY(!described(*dialog).notebooks[3].downloaded);
    }
};

class SyncDialogViewTest : public QObject {
    Q_OBJECT
    std::unique_ptr<Fixture> m_f;
    Fixture& f() { return *m_f; }

private slots:
    void init() { m_f = std::make_unique<Fixture>(); }
    void cleanup() { m_f.reset(); }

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
        QVERIFY(!view.dialog().may_close());

        part<QPushButton>(view, "cancel-browser-login")->click();
        QTest::qWait(0);
        QVERIFY(view.dialog().may_close());
        QVERIFY(part<QPushButton>(view, "request-code"));

        view.dialog().challenge = "challenge";
        view.rebuild();
        QVERIFY(part<QWidget>(view, "code"));
        QVERIFY(part<QPushButton>(view, "verify-code"));
    }

    void the_signed_in_page_reaches_the_commands()
    {
        SyncDialogView view(f().signed_in());
        QCOMPARE(part<QLabel>(view, "account-label")->text(), QStringLiteral("ala@example.test"));
        QVERIFY(part<QPushButton>(view, "enable-sync"));
        QVERIFY(part<QPushButton>(view, "accept-invite"));
        QVERIFY(part<QPushButton>(view, "reload-sync"));

        part<QPushButton>(view, "logout-sync")->click();
        QCOMPARE(f().jobs, 2);
        QVERIFY(view.dialog().busy);
        QTest::qWait(0);
        QVERIFY(part<QLabel>(view, "sync-busy"));
        QVERIFY(!part<QPushButton>(view, "close-sync"));
        QVERIFY(!part<QPushButton>(view, "logout-sync"));
    }

    void a_name_is_shown_as_plain_text()
    {
        auto dialog = f().signed_in();
        dialog->account->email = "<b>ala</b>";
        SyncDialogView view(std::move(dialog));
        auto* label = part<QLabel>(view, "account-label");
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(label->text(), QStringLiteral("<b>ala</b>"));
    }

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
        QCOMPARE(view.dialog().invitee->text(), QStringLiteral("ola@example.test"));
        part<QPushButton>(view, "editor")->click();
        QCOMPARE(view.dialog().message, std::nullopt);
        QVERIFY(view.dialog().busy);
    }
};

class SyncStorageTextTest : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { locale::detail::store_english(false); }

    void bytes_read_in_decimal_units_in_both_languages()
    {
        struct Case {
            std::uint64_t bytes;
            const char* english;
            const char* polish;
        };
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
        modal::close(opened);
        QVERIFY(!modal::is_open(&owner));
    }
};

testing::Registration<SyncDialogDescribeTest> describing;
testing::Registration<SyncDialogWindowTest> windows;
testing::Registration<SyncDialogViewTest> viewing;
testing::Registration<SyncStorageTextTest> storage_text;

} // namespace
} // namespace tavrik_desktop::workspace::sync

#include "view_test.moc"
