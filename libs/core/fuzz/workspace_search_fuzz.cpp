// Any note text and query: the quick rejection and the line-by-line removal
// of comments give the snippet that the plain reading gives (comments
// stripped from the whole text, then every line converted), a snippet is
// UTF-8, and the plain title of a task the rejection skips never holds the
// query. The first line of the input is the query.
#include "note_text.h"

#include "tavrik_common/unicode.h"
#include "tavrik_core/workspace_search.h"
#include "tavrik_markdown/tasks.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace tavrik_core::workspace_search;
using namespace tavrik_core::workspace_search::detail;
namespace unicode = tavrik_common::unicode;

namespace {
void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "workspace search fuzz: %s\n", what);
        std::abort();
    }
}

std::optional<std::string> reference(std::string_view text, std::string_view query)
{
    std::string stripped = strip_comments(text);
    std::string_view rest = stripped;
    while (!rest.empty()) {
        auto line_feed = rest.find('\n');
        std::string_view line = rest.substr(0, line_feed);
        rest = line_feed == std::string_view::npos ? std::string_view() : rest.substr(line_feed + 1);
        if (line_feed != std::string_view::npos && line.ends_with('\r'))
            line.remove_suffix(1);
        if (is_task_line(line))
            continue;
        std::string plain = plain_line(line);
        if (!plain.empty() && unicode::to_lower(plain).find(query) != std::string::npos)
            return cut(plain, SNIPPET_CHARACTERS);
    }
    return std::nullopt;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    if (!unicode::valid_utf8(input))
        return 0;
    auto line_feed = input.find('\n');
    if (line_feed == std::string_view::npos)
        return 0;
    const std::string lowered = unicode::to_lower(unicode::trim(input.substr(0, line_feed)));
    const std::string_view text = input.substr(line_feed + 1);
    const Query query(lowered);
    std::string scratch;
    const bool rejected = absent(text, query, scratch);

    auto full = note_snippet(text, query, false);
    check(full == reference(text, lowered), "the line-by-line reading differs from the plain one");
    check(note_snippet(text, query, rejected) == full, "the quick rejection changed the snippet");
    check(!full || unicode::valid_utf8(*full), "a snippet is not UTF-8");
    if (rejected && !tasks_may_match(text, query)) {
        for (const auto& task : tavrik_markdown::tasks::parse_tasks(text)) {
            std::string plain = unicode::to_lower(tavrik_markdown::tasks::plain_task_title(task.title));
            check(plain.find(lowered) == std::string::npos, "a skipped task holds the query");
        }
    }
    return 0;
}
