// URLs the system hands to the running application. On Linux a running
// process gets them as QEvent::FileOpen (a desktop entry's %U launch routed
// to it); the filter passes each one to the main window's workspace.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>

namespace tavrik_desktop::workspace {

class Workspace;

class SystemUrlFilter : public QObject {
    Q_OBJECT
public:
    explicit SystemUrlFilter(QObject* parent = nullptr) : QObject(parent) {}

    // The main window's workspace; the events are dropped while it is none.
    void set_target(Workspace* workspace);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<Workspace> m_target;
};

} // namespace tavrik_desktop::workspace
