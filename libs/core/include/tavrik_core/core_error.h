// The error of the open notebook's operations: a file-system error of the
// notebook, or the failure of a save with its own kinds (conflict, invalid
// text, I/O, tasks not committed). Its message is the inner error's message,
// nothing added: the desktop shows it as the window's error line.
#pragma once

#include "tavrik_common/result.h"
#include "tavrik_storage/document.h"

#include <iosfwd>
#include <string>
#include <variant>

namespace tavrik_core {

class CoreError {
public:
    enum class Kind {
        Notebook,
        Save,
    };

    CoreError(tavrik_common::Error error) : m_error(std::move(error)) {}
    CoreError(tavrik_storage::SaveError error) : m_error(std::move(error)) {}

    Kind kind() const { return m_error.index() == 0 ? Kind::Notebook : Kind::Save; }
    // The inner error of its kind; null for the other kind.
    const tavrik_common::Error* notebook() const { return std::get_if<tavrik_common::Error>(&m_error); }
    const tavrik_storage::SaveError* save() const { return std::get_if<tavrik_storage::SaveError>(&m_error); }

    std::string message() const;

    friend bool operator==(const CoreError&, const CoreError&) = default;

private:
    std::variant<tavrik_common::Error, tavrik_storage::SaveError> m_error;
};

std::ostream& operator<<(std::ostream& out, const CoreError& error);

template<typename T>
using CoreResult = tavrik_common::Result<T, CoreError>;

} // namespace tavrik_core
