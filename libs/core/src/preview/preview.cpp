/*
 * Turns a Markdown note into a short plain-text preview. The whole note is parsed into a cmark-gfm
 * tree, and an iterator walks that tree in document order, adding literal text and separating
 * blanks to a collector until it is full. The collected text then has its white space collapsed
 * and is cut at PREVIEW_CHARACTERS code points. The table, strikethrough and task list extensions
 * come from a process-wide registry, which has to be filled before a parser looks them up.
 */
#include "tavrik_core/preview.h"

#include "cmark_extensions.h"

#include "tavrik_common/unicode.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <cstring>
#include <memory>
#include <mutex>

namespace tavrik_core::preview {

namespace unicode = tavrik_common::unicode;

namespace {

// Collecting stops a little past what a preview shows.
constexpr std::size_t COLLECT_CHARACTERS = 400;

struct ParserDeleter {
    void operator()(cmark_parser* parser) const { cmark_parser_free(parser); }
};
struct NodeDeleter {
    void operator()(cmark_node* node) const { cmark_node_free(node); }
};
struct IteratorDeleter {
    void operator()(cmark_iter* iterator) const { cmark_iter_free(iterator); }
};

// The parser of a preview: plain CommonMark with exactly these extensions.
std::unique_ptr<cmark_parser, ParserDeleter> make_parser()
{
    ensure_cmark_extensions();
    std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(CMARK_OPT_DEFAULT));
    // An extension the registry doesn't know is skipped, and the parser then works without that
    // syntax.
    for (const char* name : { "table", "strikethrough", "tasklist" }) {
        if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser.get(), extension);
    }
    return parser;
}

// Table rows and cells are node types of the table extension, known by name.
bool is_table_row_or_cell(cmark_node* node)
{
    const char* type = cmark_node_get_type_string(node);
    return type
        && (std::strcmp(type, "table_row") == 0 || std::strcmp(type, "table_header") == 0
            || std::strcmp(type, "table_cell") == 0);
}

class Collector {
public:
    void append(const char* text)
    {
        if (!text)
            return;
        for (const char* p = text; *p; ++p) {
            m_text.push_back(*p);
            // Counts code points, not bytes: UTF-8 continuation bytes have the top bits 10 and are
            // passed over. "é" is C3 A9, so only C3 counts.
            if ((static_cast<unsigned char>(*p) & 0xC0) != 0x80)
                ++m_characters;
        }
    }
    void blank()
    {
        m_text.push_back(' ');
        ++m_characters;
    }
    bool full() const { return m_characters > COLLECT_CHARACTERS; }
    const std::string& text() const { return m_text; }

private:
    std::string m_text;
    std::size_t m_characters = 0;
};

// Runs of white space become one blank; none remains at either end.
std::string collapse(std::string_view text)
{
    std::string out;
    bool pending = false;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t start = at;
        char32_t c = unicode::next_code_point(text, at);
        if (unicode::is_white_space(c)) {
            // A blank is only noted here and written before the next visible character, so a
            // trailing run is dropped; a leading run is dropped because out is still empty. "  a
            // \n b " gives "a b".
            pending = !out.empty();
            continue;
        }
        if (pending)
            out.push_back(' ');
        pending = false;
        out.append(text.substr(start, at - start));
    }
    return out;
}

} // namespace

void ensure_cmark_extensions()
{
    // The extension registry is process-wide; filling it is not thread-safe.
    static std::once_flag registered;
    // Callers that arrive during the first registration wait until it has finished.
    std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });
}

std::string note_preview(std::string_view text)
{
    auto parser = make_parser();
    cmark_parser_feed(parser.get(), text.data(), text.size());
    std::unique_ptr<cmark_node, NodeDeleter> document(cmark_parser_finish(parser.get()));
    // Declared after the document so that it is destroyed first, while the tree it walks still
    // exists.
    std::unique_ptr<cmark_iter, IteratorDeleter> iterator(cmark_iter_new(document.get()));

    Collector collected;
    for (cmark_event_type event; (event = cmark_iter_next(iterator.get())) != CMARK_EVENT_DONE;) {
        cmark_node* node = cmark_iter_get_node(iterator.get());
        cmark_node_type type = cmark_node_get_type(node);
        if (event == CMARK_EVENT_ENTER) {
            switch (type) {
            // Text inside links and emphasis arrives here as child nodes. HTML has no case of its
            // own, so it adds nothing.
            case CMARK_NODE_TEXT:
            case CMARK_NODE_CODE:
                collected.append(cmark_node_get_literal(node));
                break;
            case CMARK_NODE_CODE_BLOCK:
                // A leaf: the iterator enters it only.
                collected.append(cmark_node_get_literal(node));
                collected.blank();
                break;
            case CMARK_NODE_SOFTBREAK:
            case CMARK_NODE_LINEBREAK:
                collected.blank();
                break;
            default:
                break;
            }
        } else if (event == CMARK_EVENT_EXIT) {
            // Without a blank at the end of a block, a heading "A" followed by a paragraph "b"
            // would read "Ab". Nested blocks can add several in a row, which collapse() merges.
            if (type == CMARK_NODE_PARAGRAPH || type == CMARK_NODE_HEADING || type == CMARK_NODE_ITEM
                || is_table_row_or_cell(node))
                collected.blank();
        }
        if (collected.full())
            break;
    }

    std::string preview = collapse(collected.text());
    std::size_t at = 0;
    std::size_t characters = 0;
    while (at < preview.size() && characters < PREVIEW_CHARACTERS) {
        unicode::next_code_point(preview, at);
        ++characters;
    }
    // Text of exactly PREVIEW_CHARACTERS stays as it is. Otherwise at lies on a code point
    // boundary, so the cut splits no UTF-8 sequence, and the ellipsis comes on top of the limit.
    if (at < preview.size()) {
        preview.resize(at);
        preview.append("…");
    }
    return preview;
}

} // namespace tavrik_core::preview
