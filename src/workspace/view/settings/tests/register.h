// Each test class of this program registers itself here; main runs them.
#pragma once

#include <QtCore/QObject>

#include <functional>
#include <memory>
#include <vector>

namespace tavrik_desktop::workspace::view::settings::testing {
std::vector<std::function<std::unique_ptr<QObject>()>>& tests();
template<typename T>
struct Registered {
    Registered() { tests().push_back([] { return std::make_unique<T>(); }); }
};
} // namespace tavrik_desktop::workspace::view::settings::testing
