// Signing in to the default sync server: by a code sent by e-mail, or by a
// hand-off through the system browser (Apple or Google), which the
// application polls until the browser side is done. Errors are display
// texts, already the user's sentences where one is known.
#pragma once

#include "tavrik_desktop/workspace/sync/account.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QUrl>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace tavrik_desktop::workspace::sync::account {

using tavrik_common::Json;

inline constexpr std::string_view INVALID_EXPIRY = "Invalid sign-in expiry";
// What opening the browser meets when the window has gone meanwhile.
inline constexpr std::string_view WINDOW_GONE = "window not found";
inline constexpr std::chrono::seconds POLL_INTERVAL { 2 };

// The server's answer to a code request.
struct Challenge {
    std::string challenge_id;
    std::uint64_t retry_after = 0; // seconds before another code may be asked for
    std::uint64_t expires_in = 0; // seconds the code stays valid

    // An object with the three members (others ignored) or an array of the
    // three values in this order; else the reader's message naming the
    // missing member or "struct Challenge".
    static Result<Challenge> from_json(const Json& value);
    friend bool operator==(const Challenge&, const Challenge&) = default;
};

// Asks the default server to send a code to `email`, sent exactly as given.
// Blocking.
Result<Challenge> request_challenge(std::string_view email);
// Checks the code, registers this device (by its stable name) and stores the
// session. The device name comes first, so that without a settings folder
// nothing is sent. Blocking.
Result<Account> sign_in(std::string_view challenge_id, std::string_view code);

enum class SignInProvider : std::uint8_t { Apple, Google };
// "apple", "google".
std::string_view word(SignInProvider provider);

// The server's hand-off record. The poll secret stays in this application.
struct LoginHandoff {
    std::string id;
    std::string poll_secret;
    std::string browser_ticket;
    std::uint64_t expires_in = 0; // seconds from now

    // An object with the four members (others ignored) or an array of the
    // four values in this order; else the reader's message naming the
    // missing member or "struct LoginHandoff".
    static Result<LoginHandoff> from_json(const Json& value);
    // The default server's "/auth/sign-in" with the fragment
    // "id=…&ticket=…&provider=…&return=window", form-encoded; no query and
    // never the poll secret.
    Result<std::string> browser_url(SignInProvider provider) const;
    friend bool operator==(const LoginHandoff&, const LoginHandoff&) = default;
};

// application/x-www-form-urlencoded of one name or value: letters, digits and
// "*-._" kept, a space as "+", every other byte "%XX" in upper case.
std::string form_encode(std::string_view text);

// What a browser sign-in needs of its window.
struct SignInWindow {
    // The window; the flow fails with WINDOW_GONE when it has gone before
    // the browser is opened.
    QPointer<QObject> window;
    // Opens the address in the system's browser (QDesktopServices in the
    // application); false when it could not.
    std::function<bool(const QUrl&)> open_url;
    // Brings the application and the window to the front; failures ignored.
    std::function<void()> activate;
};

// One running browser sign-in on the UI thread. Deleting it cancels it: no
// further poll starts, a poll under way finishes and its answer is dropped,
// `done` is never called. `done` is called at most once, last.
class BrowserSignIn final : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(Result<Account>)>;
    BrowserSignIn(SignInProvider provider, SignInWindow window, Done done);
    ~BrowserSignIn() override;

    // The address given to the browser, once opened.
    const std::optional<std::string>& opened_url() const { return m_url; }

private:
    struct Flow;
    void begun(Result<std::pair<std::string, LoginHandoff>> begun);
    void next();
    void waited(std::chrono::nanoseconds remaining);
    void polled(Result<std::optional<Account>> answer);
    void finish(Result<Account> result);

    SignInProvider m_provider;
    SignInWindow m_window;
    Done m_done;
    std::shared_ptr<Flow> m_flow;
    std::optional<std::string> m_url;
};

// Starts a browser sign-in: the device name, a hand-off from the default
// server, the browser opened on its page, a poll every two seconds until it
// completes, fails or expires ("Czas logowania minął. Spróbuj ponownie.").
// On success the window is activated and `done` gets the account, not yet
// saved. Dropping the result cancels.
std::unique_ptr<BrowserSignIn> browser_sign_in(SignInProvider provider, SignInWindow window, BrowserSignIn::Done done);

} // namespace tavrik_desktop::workspace::sync::account
