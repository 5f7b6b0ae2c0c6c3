// STAND-IN for the in-app toasts, until that module lands: the
// application-wide list that every workspace window shows as plain text.
#pragma once

#include <QtCore/QList>
#include <QtCore/QObject>

#include <string>

namespace tavrik_desktop::app {

struct ToastMessage {
    enum class Kind {
        UpdateReady, // carries the staged version
        UpdateFailed,
    };
    Kind kind = Kind::UpdateFailed;
    std::string version;

    // The text shown, in the interface language.
    std::string text() const;
};

class StandInToasts : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Replaces every toast of the same kind by `message`, at the end.
    void push(ToastMessage message);
    const QList<ToastMessage>& messages() const { return m_messages; }

signals:
    void changed();

private:
    QList<ToastMessage> m_messages;
};

} // namespace tavrik_desktop::app
