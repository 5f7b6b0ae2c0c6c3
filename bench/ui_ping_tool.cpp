// How long a program's UI thread does not answer, seen from outside: an X
// client that sends the program's window a _NET_WM_PING every 2 ms and times
// each answer. Qt answers the ping from the UI thread when it handles the
// event, so a ping's round trip is the time the UI thread was busy (a stall)
// plus the X server's few tenths of a millisecond; unlike the hover probe it
// keeps answering while a menu or a modal dialog holds the pointer.
//
//     ui_ping_tool WINDOW-ID [log-file]
//
// Runs until the window goes or a SIGTERM or SIGINT. Every answer over
// 4 ms goes to log-file as "<ms since the epoch it was sent> <round trip
// ms> <ms the UI thread ran> <ms it waited for a processor>", so that a
// trial can cut the log into its steps by their start times; at the end it
// prints "pings N longest MS unanswered U" on standard output. The last two
// come from the kernel's schedstat of the window's process's main thread
// (its _NET_WM_PID): on a loaded machine much of a long round trip is the
// UI thread, ready to run, waiting for a processor; they are -1 where the
// kernel does not say.
// Run it under the program's DISPLAY; bench/hover_trial.sh starts it beside
// the hover probe.
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <utility>

namespace {

using ping_clock = std::chrono::steady_clock;

xcb_atom_t intern_atom(xcb_connection_t* connection, const char* name)
{
    const auto cookie = xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

volatile std::sig_atomic_t g_ui_ping_stop = 0;

void on_ui_ping_signal(int) { g_ui_ping_stop = 1; }

struct SentPing {
    uint32_t serial;
    ping_clock::time_point sent;
    long long wall_ms;
    // The thread's schedstat when it was sent (ns ran, ns waited).
    long long ran_ns;
    long long waited_ns;
};

// The process that owns `window`, by its _NET_WM_PID; 0 when not said.
uint32_t window_pid(xcb_connection_t* connection, xcb_window_t window)
{
    const xcb_atom_t pid_atom = intern_atom(connection, "_NET_WM_PID");
    const auto cookie = xcb_get_property(connection, 0, window, pid_atom, XCB_ATOM_CARDINAL, 0, 1);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
    uint32_t pid = 0;
    if (reply && xcb_get_property_value_length(reply) == 4)
        pid = *static_cast<const uint32_t*>(xcb_get_property_value(reply));
    std::free(reply);
    return pid;
}

// The main thread's time run and waiting for a processor, in ns; -1 each
// when unreadable.
std::pair<long long, long long> thread_schedstat(int fd)
{
    char text[128];
    const ssize_t read = fd < 0 ? -1 : ::pread(fd, text, sizeof text - 1, 0);
    long long ran = -1;
    long long waited = -1;
    if (read > 0) {
        text[read] = '\0';
        if (std::sscanf(text, "%lld %lld", &ran, &waited) != 2)
            ran = waited = -1;
    }
    return { ran, waited };
}

}

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s WINDOW-ID [log-file]\n", argv[0]);
        return 2;
    }
    const auto window = xcb_window_t(std::strtoul(argv[1], nullptr, 0));
    std::FILE* log = argc > 2 ? std::fopen(argv[2], "a") : nullptr;
    std::signal(SIGTERM, on_ui_ping_signal);
    std::signal(SIGINT, on_ui_ping_signal);
    int screen_number = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "ui ping: no X display\n");
        return 2;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screen_number; ++i)
        xcb_screen_next(&screens);
    const xcb_window_t root = screens.data->root;
    // Qt sends its answer to the root window, for the clients watching its
    // structure or substructure.
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
    // To learn when the window goes.
    const uint32_t window_mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, window, XCB_CW_EVENT_MASK, &window_mask);
    const xcb_atom_t protocols = intern_atom(connection, "WM_PROTOCOLS");
    const xcb_atom_t ping = intern_atom(connection, "_NET_WM_PING");
    xcb_flush(connection);
    int schedstat = -1;
    if (const uint32_t pid = window_pid(connection, window)) {
        const std::string path = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/schedstat";
        schedstat = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }

    std::deque<SentPing> in_flight;
    uint32_t serial = 0;
    long long answered = 0;
    double longest = 0;
    bool running = true;
    auto next_send = ping_clock::now();
    while (running && !g_ui_ping_stop) {
        const auto now = ping_clock::now();
        if (now >= next_send) {
            xcb_client_message_event_t event {};
            event.response_type = XCB_CLIENT_MESSAGE;
            event.format = 32;
            event.window = window;
            event.type = protocols;
            event.data.data32[0] = ping;
            event.data.data32[1] = ++serial;
            event.data.data32[2] = window;
            xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
            xcb_flush(connection);
            const long long wall = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                                       .count();
            const auto [ran, waited] = thread_schedstat(schedstat);
            in_flight.push_back({ serial, now, wall, ran, waited });
            next_send = now + std::chrono::milliseconds(2);
        }
        pollfd fds[1] = { { xcb_get_file_descriptor(connection), POLLIN, 0 } };
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_send - ping_clock::now()).count();
        ::poll(fds, 1, int(std::max<long long>(0, wait)));
        while (xcb_generic_event_t* generic = xcb_poll_for_event(connection)) {
            const uint8_t type = generic->response_type & 0x7f;
            if (type == XCB_DESTROY_NOTIFY
                && reinterpret_cast<xcb_destroy_notify_event_t*>(generic)->window == window)
                running = false;
            if (type == XCB_CLIENT_MESSAGE) {
                const auto* reply = reinterpret_cast<xcb_client_message_event_t*>(generic);
                if (reply->type == protocols && reply->data.data32[0] == ping && reply->data.data32[2] == window) {
                    const uint32_t got = reply->data.data32[1];
                    const auto at = ping_clock::now();
                    const auto [ran, waited] = thread_schedstat(schedstat);
                    while (!in_flight.empty() && in_flight.front().serial <= got) {
                        const SentPing sent = in_flight.front();
                        in_flight.pop_front();
                        if (sent.serial != got)
                            continue;
                        const double ms = std::chrono::duration<double, std::milli>(at - sent.sent).count();
                        ++answered;
                        longest = std::max(longest, ms);
                        if (log && ms > 4.0) {
                            const bool known = ran >= 0 && sent.ran_ns >= 0;
                            std::fprintf(log, "%lld %.1f %.1f %.1f\n", sent.wall_ms, ms,
                                known ? double(ran - sent.ran_ns) / 1e6 : -1.0,
                                known ? double(waited - sent.waited_ns) / 1e6 : -1.0);
                            std::fflush(log);
                        }
                    }
                }
            }
            std::free(generic);
        }
        if (xcb_connection_has_error(connection))
            running = false;
    }
    if (log)
        std::fclose(log);
    if (schedstat >= 0)
        ::close(schedstat);
    std::printf("pings %lld longest %.1f unanswered %zu\n", answered, longest, in_flight.size());
    xcb_disconnect(connection);
    return 0;
}
