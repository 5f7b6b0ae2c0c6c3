#include "tavrik_desktop/workspace/feature_state.h"
#include "tavrik_desktop/workspace/ports.h"
#include "tavrik_desktop/workspace/text_input.h"

#include <QtCore/QUrl>
#include <QtCore/QUrlQuery>

namespace tavrik_desktop::workspace {

void TextInput::set_text(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    emit text_changed();
}

void CalendarState::select(std::optional<QDate> day)
{
    m_selected = day;
    if (day)
        m_month = QDate(day->year(), day->month(), 1);
    emit changed();
}

std::optional<std::string> default_invitation_token(std::string_view text)
{
    QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("tavrik") || url.host() != QLatin1String("invite"))
        return std::nullopt;
    if (!url.userName().isEmpty() || !url.password().isEmpty() || url.hasFragment())
        return std::nullopt;
    if (!url.path().isEmpty() && url.path() != QLatin1String("/"))
        return std::nullopt;
    const auto pairs = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    if (pairs.size() != 1 || pairs[0].first != QLatin1String("token"))
        return std::nullopt;
    const QString& token = pairs[0].second;
    if (token.size() != 43)
        return std::nullopt;
    for (QChar c : token) {
        char16_t u = c.unicode();
        bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' || u == '_';
        if (!ok)
            return std::nullopt;
    }
    return token.toStdString();
}

} // namespace tavrik_desktop::workspace
