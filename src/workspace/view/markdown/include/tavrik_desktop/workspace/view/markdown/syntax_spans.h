// The highlight spans of one text under a registered language: the text is
// parsed by the language's grammar, each range its injection query hands to
// an injected language (for Markdown: every inline range) is parsed by that
// language's grammar, and the captures of both highlight queries are painted
// over each other: inner captures over outer ones, later over earlier, the
// capture "none" clearing. After an edit only the changed part is parsed
// again (the edit is passed to the old tree, which the parse reuses),
// queried again and repainted. Injections of languages that are not
// registered are skipped, and so is inline content longer than
// LONGEST_INJECTION, which stays plain.
//
// The work can be done at once (update, edit) or in slices (reset,
// defer_edit, then work until nothing is pending): a slice parses for at
// most its deadline and resumes where it stopped, and paints the part of
// the text asked for first. In slices, a text of a megabyte or more is
// parsed on another thread from a copy of the text; edits made meanwhile
// are passed to its result when it arrives, and the spans painted until
// then come from the last parse (or, with none yet, from a parse of the
// text's beginning). More than a few lines left to paint are painted on
// another thread too, from copies of the tree and the text, the part asked
// for first; the slices take its pieces as they come, and an edit drops
// those painted for the text before it.
//
// QtCore only; one thread at a time (the parse on another thread is the
// object's own).
#pragma once

#include <QtCore/QDeadlineTimer>
#include <QtCore/QString>

#include <memory>
#include <string>
#include <vector>

namespace tavrik_desktop::workspace::view::markdown {

class Language;
class LanguageRegistry;

// A run of text in UTF-16 offsets [start, end) and its capture, an index
// into SyntaxSpans::capture_names().
struct Span {
    int start = 0;
    int end = 0;
    int capture = 0;
    friend bool operator==(const Span&, const Span&) = default;
};

class SyntaxSpans {
public:
    // `language` and the injected languages it names (looked up in
    // `registry` now). A null language, or one whose grammar the parser
    // refuses, gives no spans at all.
    explicit SyntaxSpans(std::shared_ptr<const Language> language, const LanguageRegistry& registry);
    ~SyntaxSpans();
    SyntaxSpans(const SyntaxSpans&) = delete;
    SyntaxSpans& operator=(const SyntaxSpans&) = delete;

    // Whether anything is highlighted at all.
    bool active() const;

    // The part of a text whose spans changed: [from, to) in UTF-16 offsets.
    struct Range {
        int from = 0;
        int to = 0;
        bool empty() const { return to <= from; }
        friend bool operator==(const Range&, const Range&) = default;
    };
    // Brings the spans to `text`: the first call parses it whole; later
    // calls find what changed since the last text (common start and end)
    // and parse again from the old tree. Returns the range of `text` to
    // repaint (whole lines); empty when nothing changed.
    Range update(const QString& text);
    // The same for an edit the caller knows: `removed` code units at
    // `position` of the last text replaced by `inserted` (an edit outside
    // the text is ignored).
    Range edit(int position, int removed, const QString& inserted);
    // The current text.
    const QString& text() const;

    // Parses the unchanged text once more from its tree: the runtime's first
    // parse after a fresh one costs about as much as the fresh one, so a
    // large text should pay it before the first keystroke. Spans unchanged.
    void prepare_for_edits();

    // In slices. Takes `text` whole, parsing nothing yet: every span is
    // dropped and the whole text left to paint.
    void reset(const QString& text);
    // Takes an edit as edit() does, parsing nothing yet: the spans move with
    // the text and the edited lines are left to paint.
    void defer_edit(int position, int removed, const QString& inserted);
    // Whether work is left: some of the text is not painted from its
    // current parse yet, or the tree is not yet prepared for edits.
    bool pending() const;
    // Whether a parse or a painting runs on another thread and has nothing
    // for this one yet: until then work() has little to do, and may be
    // called less often.
    bool waiting() const;
    // Works until `deadline`: parses, paints what is left of [from, to)
    // first, then the rest, then prepares the tree for edits. While the text
    // has no parse yet, a [from, to) near its start is painted from a parse
    // of its beginning, and painted again once the whole text is parsed.
    // Returns the ranges whose spans were painted anew.
    std::vector<Range> work(int from, int to, QDeadlineTimer deadline);

    // Inline content longer than this (UTF-16 code units) is not parsed:
    // a parse of it costs more than a keystroke may.
    static constexpr int LONGEST_INJECTION = 32 * 1024;

    // The spans overlapping [from, to), in order, not overlapping each other.
    std::vector<Span> spans(int from, int to) const;
    // Every span, in order (a copy).
    std::vector<Span> all_spans() const;
    // The capture names of both grammars' highlight queries.
    const std::vector<std::string>& capture_names() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace tavrik_desktop::workspace::view::markdown
