// Process-wide objects of the sync module that live as children of the
// application object.
#pragma once

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>

namespace tavrik_desktop::workspace::sync::detail {

// A child of the application object, made again after the application that
// owned the previous one is gone.
template<typename Global>
Global& application_global(QPointer<Global>& global)
{
    if (!global)
        global = new Global(QCoreApplication::instance());
    return *global;
}

} // namespace tavrik_desktop::workspace::sync::detail
