// Does a window on the X screen answer the pointer? An X client of its own
// that moves the pointer between two points (say two sidebar rows) every
// `every` ms and times how long after each move the pixels of a watched
// rectangle change: the hovered row's repaint, as the user sees it.
//
//     hover_probe_tool X1 Y1 X2 Y2 RX RY RW RH [every-ms] [timeout-ms]
//
// Commands on standard input, one a line, name the steps of a trial and
// keep the pointer free while the trial itself clicks:
//     step NAME      ends the step running (its line is printed) and starts NAME
//     pause          stops moving the pointer (before a click or a drag)
//     resume         moves it again
//     target X1 Y1 X2 Y2 RX RY RW RH   hovers elsewhere (a dialog over the rows)
//     quit           ends the step running and the probe
// For each step it prints on standard output
//     step NAME samples N median MS longest MS over-50 K unanswered U
// and, with TAVRIK_HOVER_LOG=<file>, every sample ("<ms since start> <step>
// <latency ms>") to that file; with TAVRIK_HOVER_ACK=<file> it writes
// "paused" there once a pause is in force (a driver waits for it to click).
// A move not answered within timeout-ms (default 10,000) counts as
// unanswered with the time-out as its latency. While a menu, a popup list or
// a modal dialog holds the pointer, rows behind it do not hover: unanswered
// moves then are the probe's, not the window's (retarget it onto the
// dialog). Run it beside the program under the same DISPLAY (Xvfb); it needs
// the xcb platform. bench/hover_trial.sh drives a whole trial beside it.
#include <QGuiApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QScreen>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

struct Target {
    QPoint first;
    QPoint second;
    QRect watched;
};

bool parse_target(const QStringList& words, int from, Target& target)
{
    if (words.size() < from + 8)
        return false;
    int v[8];
    for (int i = 0; i < 8; ++i) {
        bool ok = false;
        v[i] = words[from + i].toInt(&ok);
        if (!ok)
            return false;
    }
    target = { QPoint(v[0], v[1]), QPoint(v[2], v[3]), QRect(v[4], v[5], v[6], v[7]) };
    return target.watched.isValid();
}

class Probe {
public:
    Probe(QScreen* screen, Target target, int timeout_ms)
        : m_screen(screen)
        , m_target(target)
        , m_timeout_ms(timeout_ms)
    {
        m_clock.start();
        if (const char* path = std::getenv("TAVRIK_HOVER_LOG"))
            m_log = std::fopen(path, "w");
    }

    ~Probe()
    {
        if (m_log)
            std::fclose(m_log);
    }

    void sample()
    {
        if (m_paused)
            return;
        // A move from elsewhere (where a click of the trial left the pointer)
        // onto a selected row may change no pixel: the pointer is first put
        // back on one point unmeasured, and each move goes to the other, so
        // every measured move takes the hover off a row or onto it.
        const QPoint at = QCursor::pos(m_screen);
        if (at != m_target.first && at != m_target.second) {
            QCursor::setPos(m_screen, m_target.first);
            return;
        }
        const QImage before = grab();
        m_toward_second = at == m_target.first;
        QCursor::setPos(m_screen, m_toward_second ? m_target.second : m_target.first);
        QElapsedTimer moved;
        moved.start();
        double latency = -1;
        while (moved.elapsed() < m_timeout_ms) {
            if (grab() != before) {
                latency = double(moved.nsecsElapsed()) / 1e6;
                break;
            }
            QThread::usleep(500);
        }
        const bool answered = latency >= 0;
        if (!answered)
            latency = m_timeout_ms;
        m_latencies.push_back(latency);
        if (!answered)
            ++m_unanswered;
        if (m_log) {
            std::fprintf(m_log, "%lld %s %.1f%s\n", static_cast<long long>(m_clock.elapsed()), m_step.c_str(),
                latency, answered ? "" : " unanswered");
            std::fflush(m_log);
        }
    }

    // One command line; false on "quit".
    bool command(const QString& line)
    {
        const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.isEmpty())
            return true;
        const QString verb = words.front();
        if (verb == QLatin1String("step")) {
            finish_step();
            m_step = words.mid(1).join(QLatin1Char('-')).toStdString();
        }
        else if (verb == QLatin1String("pause")) {
            m_paused = true;
            // The driver may wait for this before it clicks, so that no move
            // of the probe is in flight under its click.
            if (const char* path = std::getenv("TAVRIK_HOVER_ACK"))
                if (std::FILE* ack = std::fopen(path, "w")) {
                    std::fputs("paused\n", ack);
                    std::fclose(ack);
                }
        }
        else if (verb == QLatin1String("resume"))
            m_paused = false;
        else if (verb == QLatin1String("target")) {
            Target next;
            if (parse_target(words, 1, next))
                m_target = next;
            else
                std::fprintf(stderr, "hover probe: bad target: %s\n", qPrintable(line));
        }
        else if (verb == QLatin1String("quit")) {
            finish_step();
            return false;
        }
        else
            std::fprintf(stderr, "hover probe: unknown command: %s\n", qPrintable(line));
        return true;
    }

private:
    QImage grab() const
    {
        const QRect r = m_target.watched;
        return m_screen->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage();
    }

    void finish_step()
    {
        if (!m_latencies.empty()) {
            std::vector<double> sorted = m_latencies;
            std::sort(sorted.begin(), sorted.end());
            const auto over = std::count_if(sorted.begin(), sorted.end(), [](double ms) { return ms > 50.0; });
            std::printf("step %s samples %zu median %.1f longest %.1f over-50 %td unanswered %d\n", m_step.c_str(),
                sorted.size(), sorted[sorted.size() / 2], sorted.back(), over, m_unanswered);
            std::fflush(stdout);
        }
        m_latencies.clear();
        m_unanswered = 0;
    }

    QScreen* m_screen;
    Target m_target;
    int m_timeout_ms;
    QElapsedTimer m_clock;
    std::FILE* m_log = nullptr;
    std::string m_step = "start";
    std::vector<double> m_latencies;
    int m_unanswered = 0;
    bool m_paused = false;
    bool m_toward_second = false;
};

}

int main(int argc, char** argv)
{
    QGuiApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    Target target;
    if (!parse_target(arguments, 1, target)) {
        std::fprintf(stderr, "usage: %s X1 Y1 X2 Y2 RX RY RW RH [every-ms] [timeout-ms]\n", argv[0]);
        return 2;
    }
    const int every = arguments.size() > 9 ? arguments[9].toInt() : 100;
    const int timeout = arguments.size() > 10 ? arguments[10].toInt() : 10000;
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen || every <= 0 || timeout <= 0)
        return 2;
    Probe probe(screen, target, timeout);

    QTimer ticks;
    ticks.setInterval(every);
    QObject::connect(&ticks, &QTimer::timeout, &application, [&] { probe.sample(); });
    ticks.start();

    std::string pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &application, [&] {
        char buffer[512];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0) {
            probe.command(QStringLiteral("quit"));
            QCoreApplication::quit();
            return;
        }
        pending.append(buffer, std::size_t(count));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            const QString line = QString::fromStdString(pending.substr(0, end)).trimmed();
            pending.erase(0, end + 1);
            if (!probe.command(line)) {
                QCoreApplication::quit();
                return;
            }
        }
    });
    return application.exec();
}
