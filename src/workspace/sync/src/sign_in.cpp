/*
 * Signs a user in by two routes. In the code route, request_challenge asks the server for a code,
 * and sign_in verifies that code and saves the account. In the browser route, a BrowserSignIn
 * opens a page for a login hand-off and then polls, passing from begun to next, waited, polled and
 * back to next until finish hands the result to the callback; this code does not save that account
 * itself. Network calls of the browser route run in the background and return a closure that
 * brings the answer back to the object, if it still exists. Flow carries the state those steps
 * share.
 */
#include "tavrik_desktop/workspace/sync/sign_in.h"

#include "tavrik_common/json_read.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/workspace/sync/error_text.h"
#include "tavrik_desktop/workspace/sync/ports.h"

#include <algorithm>
#include <limits>

namespace tavrik_desktop::workspace::sync::account {

using tavrik_sync::Error;
using tavrik_sync::api::Api;

namespace {

// Passed through locale::tr before it is shown. Used when the deadline has passed before a wait
// and when too little time is left for another poll.
constexpr std::string_view TIMED_OUT = "Czas logowania minął. Spróbuj ponownie.";

Error wrong_type(const Json& value, std::string_view expected)
{
    return Error("invalid type: " + tavrik_common::describe_json(value) + ", expected " + std::string(expected));
}

// One member of a record read from an object or from its place in an array.
class Record {
public:
    // Holds a reference to the value and a view of the name, so both must outlive the record;
    // callers here pass their own parameter and a string literal.
    Record(const Json& value, std::string_view name, std::size_t count) : m_value(value), m_name(name), m_count(count) {}

    // Must succeed before member() is used, because the array branch there indexes without a
    // bounds check. With a count of 3, an array of two elements gives "invalid length 2, expected
    // struct Challenge with 3 elements". For an object, missing fields are left to member().
    Result<void> shape() const
    {
        if (m_value.is_array()) {
            if (m_value.size() != m_count)
                return Error("invalid length " + std::to_string(m_value.size()) + ", expected struct "
                    + std::string(m_name) + " with " + std::to_string(m_count) + " elements");
            return {};
        }
        if (!m_value.is_object())
            return wrong_type(m_value, "struct " + std::string(m_name));
        return {};
    }

    // The index serves the array form and the key the object form, so both must name the same
    // field. The pointer leads into the parsed value and is valid only as long as that value
    // lives.
    Result<const Json*> member(std::size_t index, std::string_view key) const
    {
        if (m_value.is_array())
            return &m_value[index];
        auto it = m_value.find(key);
        if (it == m_value.end())
            return Error("missing field `" + std::string(key) + "`");
        return &*it;
    }

    Result<std::string> text(std::size_t index, std::string_view key) const
    {
        const Json* value = TAVRIK_TRY(member(index, key));
        if (!value->is_string())
            return wrong_type(*value, "a string");
        return value->get<std::string>();
    }

    // A negative number or one with a fraction part, such as -1 or 60.0, is refused rather than
    // converted.
    Result<std::uint64_t> count(std::size_t index, std::string_view key) const
    {
        const Json* value = TAVRIK_TRY(member(index, key));
        if (!value->is_number_unsigned())
            return wrong_type(*value, "u64");
        return value->get<std::uint64_t>();
    }

private:
    const Json& m_value;
    std::string_view m_name;
    std::size_t m_count;
};

// Built anew on each call from the ports then installed. An address that Api::anonymous refuses
// comes back as an error before a request is sent.
Result<Api> default_client()
{
    return in_words(Api::anonymous(sync_ports()->default_server));
}

} // namespace

// The indexes 0 to 2 fix the field order of the array form: ["abc", 30, 600] reads like an object
// with those three fields. Extra object members are ignored, while an extra array element fails in
// shape().
Result<Challenge> Challenge::from_json(const Json& value)
{
    const Record record(value, "Challenge", 3);
    TAVRIK_TRY(record.shape());
    Challenge challenge;
    challenge.challenge_id = TAVRIK_TRY(record.text(0, "challenge_id"));
    challenge.retry_after = TAVRIK_TRY(record.count(1, "retry_after"));
    challenge.expires_in = TAVRIK_TRY(record.count(2, "expires_in"));
    return challenge;
}

Result<Challenge> request_challenge(std::string_view email)
{
    Api api = TAVRIK_TRY(default_client());
    const Json reply = TAVRIK_TRY(in_words(api.request_code(email)));
    return in_words(Challenge::from_json(reply));
}

// The device name is obtained first, so a failure there ends the call before the code is sent. The
// result is that of save_account, so a failed save is reported as a failed sign-in.
Result<Account> sign_in(std::string_view challenge_id, std::string_view code)
{
    const std::string device = TAVRIK_TRY(device_name());
    Api api = TAVRIK_TRY(default_client());
    Account account = TAVRIK_TRY(in_words(api.verify_code(challenge_id, code, device)));
    return save_account(std::move(account));
}

// Any value other than Apple gives "google", so a new provider needs its own case here.
std::string_view word(SignInProvider provider)
{
    return provider == SignInProvider::Apple ? "apple" : "google";
}

// The two secrets go different ways: browser_ticket into the page's address, poll_secret into
// poll_login.
Result<LoginHandoff> LoginHandoff::from_json(const Json& value)
{
    const Record record(value, "LoginHandoff", 4);
    TAVRIK_TRY(record.shape());
    LoginHandoff handoff;
    handoff.id = TAVRIK_TRY(record.text(0, "id"));
    handoff.poll_secret = TAVRIK_TRY(record.text(1, "poll_secret"));
    handoff.browser_ticket = TAVRIK_TRY(record.text(2, "browser_ticket"));
    handoff.expires_in = TAVRIK_TRY(record.count(3, "expires_in"));
    return handoff;
}

// Works byte by byte in the form encoding, so "a b&é" in UTF-8 becomes "a+b%26%C3%A9".
std::string form_encode(std::string_view text)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Without the unsigned cast, a byte above 0x7F could be negative and the shift below would
        // index outside HEX.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') || byte == '*'
            || byte == '-' || byte == '.' || byte == '_') {
            out.push_back(c);
        } else if (byte == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(HEX[byte >> 4]);
            out.push_back(HEX[byte & 0x0F]);
        }
    }
    return out;
}

Result<std::string> LoginHandoff::browser_url(SignInProvider provider) const
{
    // The normal form has no path, so the page's path is appended as is.
    const std::string base = TAVRIK_TRY(in_words(tavrik_sync::api::server_url(sync_ports()->default_server)));
    // The values follow the '#', a part of the address that browsers do not send in the page
    // request. Encoding keeps an '&' or '=' inside the ticket from splitting the list.
    return base + "/auth/sign-in#id=" + form_encode(id) + "&ticket=" + form_encode(browser_ticket)
        + "&provider=" + std::string(word(provider)) + "&return=window";
}

// What the flow's background steps share: the client (used by one step at a
// time), the device name and the hand-off, and the deadline.
struct BrowserSignIn::Flow {
    // Kept from the start, so the deadline is measured on one clock even if other ports are
    // installed meanwhile.
    std::shared_ptr<const SyncPorts> ports;
    // Null until the begin step succeeds; polls start only after begun() has accepted that step.
    std::shared_ptr<Api> api;
    std::string device;
    LoginHandoff handoff;
    clock::Instant deadline;
};

BrowserSignIn::BrowserSignIn(SignInProvider provider, SignInWindow window, Done done)
    : m_provider(provider), m_window(std::move(window)), m_done(std::move(done))
{
    auto ports = sync_ports();
    auto flow = std::make_shared<Flow>();
    flow->ports = ports;
    m_flow = flow;
    // The object may be destroyed while a background step runs; the pointer then reads null and
    // the answer is dropped. This check holds only if the answer runs on the object's own thread.
    QPointer<BrowserSignIn> self(this);
    ports->run_in_background([self, flow]() -> std::function<void()> {
        // Called on the spot, so that a failing TAVRIK_TRY leaves just this lambda and its error
        // travels to begun() as a value.
        auto begun = [&]() -> Result<std::pair<std::string, LoginHandoff>> {
            std::string device = TAVRIK_TRY(device_name());
            Api api = TAVRIK_TRY(default_client());
            const Json reply = TAVRIK_TRY(in_words(api.begin_login()));
            LoginHandoff handoff = TAVRIK_TRY(in_words(LoginHandoff::from_json(reply)));
            flow->api = std::make_shared<Api>(std::move(api));
            return std::pair(std::move(device), std::move(handoff));
        }();
        return [self, begun = std::move(begun)]() mutable {
            if (self)
                self->begun(std::move(begun));
        };
    });
}

BrowserSignIn::~BrowserSignIn() = default;

void BrowserSignIn::begun(Result<std::pair<std::string, LoginHandoff>> begun)
{
    if (!begun)
        return finish(begun.error());
    m_flow->device = std::move(begun->first);
    m_flow->handoff = std::move(begun->second);

    // The deadline on the monotonic clock; an expiry beyond what the clock
    // can hold is refused rather than wrapped into the past.
    using Duration = clock::Instant::duration;
    const clock::Instant now = m_flow->ports->clock->now();
    const auto max_seconds = std::chrono::duration_cast<std::chrono::seconds>(clock::Instant::max() - now).count();
    // Compared as unsigned because the server may send a number above the signed range; the clamp
    // to 0 keeps a negative limit from turning into a huge one. Once past this check, the cast to
    // a signed count below cannot overflow.
    if (m_flow->handoff.expires_in > static_cast<std::uint64_t>(std::max<std::int64_t>(max_seconds, 0)))
        return finish(Error(INVALID_EXPIRY));
    m_flow->deadline = now
        + std::chrono::duration_cast<Duration>(std::chrono::seconds(static_cast<std::int64_t>(m_flow->handoff.expires_in)));

    auto url = m_flow->handoff.browser_url(m_provider);
    if (!url)
        return finish(url.error());
    if (!m_window.window)
        return finish(Error(sync::string(WINDOW_GONE)));
    m_url = *url;
    // The address is already percent-encoded, so it is taken as encoded bytes. The result of
    // opening is dropped, and polling starts either way.
    if (m_window.open_url)
        (void)m_window.open_url(QUrl::fromEncoded(QByteArray::fromStdString(*url), QUrl::StrictMode));
    next();
}

void BrowserSignIn::next()
{
    const auto remaining = m_flow->deadline - m_flow->ports->clock->now();
    if (remaining <= clock::Instant::duration::zero())
        return finish(Error(locale::tr(TIMED_OUT)));
    const auto wait = std::min<clock::Instant::duration>(POLL_INTERVAL, remaining);
    // Whole milliseconds, rounded up, so the wait never ends before the
    // deadline it was cut to.
    const auto delay = std::chrono::ceil<std::chrono::milliseconds>(wait);
    QPointer<BrowserSignIn> self(this);
    m_flow->ports->clock->single_shot(delay, this, [self, remaining] {
        if (self)
            self->waited(remaining);
    });
}

// The argument is the time that was left when the wait began, not now. The second test catches a
// timer that fired late.
void BrowserSignIn::waited(std::chrono::nanoseconds remaining)
{
    // No poll in the last interval before the deadline: it could not be
    // answered in time.
    if (remaining <= POLL_INTERVAL || m_flow->ports->clock->now() >= m_flow->deadline)
        return finish(Error(locale::tr(TIMED_OUT)));
    QPointer<BrowserSignIn> self(this);
    // The step holds its own reference to the flow, so the client and hand-off stay alive if the
    // object is deleted during the poll.
    m_flow->ports->run_in_background([self, flow = m_flow]() -> std::function<void()> {
        auto answer = in_words(flow->api->poll_login(flow->handoff.id, flow->handoff.poll_secret, flow->device));
        return [self, answer = std::move(answer)]() mutable {
            if (self)
                self->polled(std::move(answer));
        };
    });
}

// An error ends the flow without a retry, an empty answer means no account yet and leads to
// another wait, and an account ends the flow. The window is activated before finish(), which may
// delete this object.
void BrowserSignIn::polled(Result<std::optional<Account>> answer)
{
    if (!answer)
        return finish(answer.error());
    if (!*answer)
        return next();
    if (m_window.activate)
        m_window.activate();
    finish(std::move(**answer));
}

void BrowserSignIn::finish(Result<Account> result)
{
    // The callback may delete this flow: nothing of it is touched after.
    Done done = std::move(m_done);
    // A moved-from std::function has no specified content, so it is cleared explicitly; a second
    // finish() then calls nothing.
    m_done = nullptr;
    if (done)
        done(std::move(result));
}

// Destroying the returned object abandons the flow without calling done, because later answers
// find the object gone.
std::unique_ptr<BrowserSignIn> browser_sign_in(SignInProvider provider, SignInWindow window, BrowserSignIn::Done done)
{
    return std::make_unique<BrowserSignIn>(provider, std::move(window), std::move(done));
}

} // namespace tavrik_desktop::workspace::sync::account

#include "tavrik_desktop/workspace/sync/moc_sign_in.cpp"
