/*
 * Compiles tree-sitter grammars and their query texts into Language objects and keeps them by name
 * in a registry. configure_markdown adapts the bundled queries to this editor's capture names and
 * hands both Markdown grammars to register_soon, which compiles them on another thread. The
 * results enter the registry only when a later call goes through take_compiled, which find,
 * register_language and register_soon do first. A failed compile yields an error text instead of a
 * Language and removes the entry of that name.
 */
#include "tavrik_desktop/workspace/view/markdown/languages.h"

#include "grammar_queries.h"

#include <tree_sitter/api.h>

#include <cstdio>
#include <future>

extern "C" const TSLanguage* tree_sitter_markdown(void);
extern "C" const TSLanguage* tree_sitter_markdown_inline(void);

namespace tavrik_desktop::workspace::view::markdown {

namespace {

// The offset counts bytes into the query text, not lines. A code without a case of its own keeps
// the plain word "error".
std::string query_error_text(TSQueryError error, std::uint32_t offset)
{
    const char* kind = "error";
    switch (error) {
    case TSQueryErrorSyntax: kind = "syntax error"; break;
    case TSQueryErrorNodeType: kind = "unknown node type"; break;
    case TSQueryErrorField: kind = "unknown field"; break;
    case TSQueryErrorCapture: kind = "unknown capture"; break;
    case TSQueryErrorStructure: kind = "impossible pattern"; break;
    case TSQueryErrorLanguage: kind = "language refused"; break;
    case TSQueryErrorNone: break;
    }
    return std::string(kind) + " at offset " + std::to_string(offset);
}

// An empty text compiles to no query at all: nothing to match.
std::pair<TSQuery*, std::string> compile_query(const TSLanguage* grammar, const std::string& text, const char* what)
{
    if (text.empty())
        return { nullptr, {} };
    std::uint32_t offset = 0;
    TSQueryError error = TSQueryErrorNone;
    TSQuery* query = ts_query_new(grammar, text.data(), static_cast<std::uint32_t>(text.size()), &offset, &error);
    if (!query)
        return { nullptr, std::string(what) + " query: " + query_error_text(error, offset) };
    return { query, {} };
}

std::string string_value(const TSQuery* query, std::uint32_t id)
{
    std::uint32_t length = 0;
    const char* text = ts_query_string_value_for_id(query, id, &length);
    return std::string(text, length);
}

} // namespace

Language::~Language()
{
    if (m_highlights)
        ts_query_delete(m_highlights);
    if (m_injections)
        ts_query_delete(m_injections);
}

// Returns either a language with an empty error, or null with the reason. An absent highlight or
// injection text is no failure: its query stays null and the tables read from it stay empty.
std::pair<std::shared_ptr<const Language>, std::string> Language::compile(const LanguageConfig& config)
{
    if (!config.grammar)
        return { nullptr, "no grammar" };
    // The runtime can load only grammars whose ABI version lies in this inclusive range, so this
    // is checked before any query is built on the grammar.
    const std::uint32_t version = ts_language_version(config.grammar);
    if (version < TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION || version > TREE_SITTER_LANGUAGE_VERSION)
        return { nullptr, "grammar version " + std::to_string(version) + " is not supported by this runtime" };

    std::shared_ptr<Language> language(new Language);
    language->m_name = config.name;
    language->m_grammar = config.grammar;
    language->m_injection_languages = config.injection_languages;
    auto [highlights, highlight_error] = compile_query(config.grammar, config.highlights, "highlight");
    if (!highlight_error.empty())
        return { nullptr, highlight_error };
    // Stored before the next query compiles: if that one fails, the early return destroys the
    // language, and its destructor frees this query.
    language->m_highlights = highlights;
    auto [injections, injection_error] = compile_query(config.grammar, config.injections, "injection");
    if (!injection_error.empty())
        return { nullptr, injection_error };
    language->m_injections = injections;
    // Locals would only scope variables, which Markdown has none of; the
    // query must still compile.
    auto [locals, locals_error] = compile_query(config.grammar, config.locals, "locals");
    if (!locals_error.empty())
        return { nullptr, locals_error };
    // The destructor frees just the two stored queries, so this one must go here.
    if (locals)
        ts_query_delete(locals);

    // Names are appended in id order, so a name's position is its capture id. The span painter
    // maps ids through this table by index.
    if (highlights) {
        const std::uint32_t count = ts_query_capture_count(highlights);
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint32_t length = 0;
            const char* name = ts_query_capture_name_for_id(highlights, i, &length);
            language->m_capture_names.emplace_back(name, length);
        }
    }
    if (injections) {
        const std::uint32_t captures = ts_query_capture_count(injections);
        for (std::uint32_t i = 0; i < captures; ++i) {
            std::uint32_t length = 0;
            const char* name = ts_query_capture_name_for_id(injections, i, &length);
            if (std::string_view(name, length) == "injection.content")
                language->m_injection_content = i;
        }
        const std::uint32_t patterns = ts_query_pattern_count(injections);
        // Each pattern adds exactly one entry, an empty string when it sets no language. Skipping
        // such a pattern would shift the later ones, and a match's pattern index would then pick
        // the wrong language.
        for (std::uint32_t pattern = 0; pattern < patterns; ++pattern) {
            std::uint32_t step_count = 0;
            const TSQueryPredicateStep* steps = ts_query_predicates_for_pattern(injections, pattern, &step_count);
            std::string set_language;
            // Predicates are runs of steps ending in a Done step:
            // ("set!" "injection.language" "<name>").
            std::vector<const TSQueryPredicateStep*> run;
            // For the steps "set!", "injection.language", "html", Done, the run holds three
            // entries when Done arrives, so "html" is taken and the run is cleared for the next
            // predicate. If a pattern sets the language twice, the last one wins.
            for (std::uint32_t i = 0; i < step_count; ++i) {
                if (steps[i].type != TSQueryPredicateStepTypeDone) {
                    run.push_back(&steps[i]);
                    continue;
                }
                // The size test guards the three accesses, and the type tests must precede
                // string_value: the value id of a capture step numbers a capture, not a string.
                if (run.size() == 3 && run[0]->type == TSQueryPredicateStepTypeString
                    && run[1]->type == TSQueryPredicateStepTypeString && run[2]->type == TSQueryPredicateStepTypeString
                    && string_value(injections, run[0]->value_id) == "set!"
                    && string_value(injections, run[1]->value_id) == "injection.language")
                    set_language = string_value(injections, run[2]->value_id);
                run.clear();
            }
            language->m_injection_pattern_languages.push_back(set_language);
        }
    }
    return { std::move(language), {} };
}

LanguageRegistry& LanguageRegistry::global()
{
    static LanguageRegistry registry;
    return registry;
}

// One batch on its way: the future delivers name and result pairs in the order given, and the
// callback waits beside it for the failures.
struct LanguageRegistry::Compiling {
    using Compiled = std::vector<std::pair<std::string, std::pair<std::shared_ptr<const Language>, std::string>>>;
    std::future<Compiled> compiled;
    std::function<void(const std::string& name, const std::string& error)> failed;
};

void LanguageRegistry::register_soon(std::vector<std::pair<std::string, LanguageConfig>> configs,
    std::function<void(const std::string& name, const std::string& error)> failed)
{
    // There is room for one batch only, so an earlier one is waited for and stored before it is
    // replaced.
    take_compiled();
    auto compiling = std::make_shared<Compiling>();
    compiling->failed = std::move(failed);
    // The worker owns the configs and touches no registry state. Errors travel back as values, so
    // the callback runs on the thread that collects the batch, not on the worker.
    compiling->compiled = std::async(std::launch::async, [configs = std::move(configs)] {
        Compiling::Compiled compiled;
        for (const auto& [name, config] : configs)
            compiled.emplace_back(name, Language::compile(config));
        return compiled;
    });
    m_compiling = std::move(compiling);
}

void LanguageRegistry::take_compiled() const
{
    if (!m_compiling)
        return;
    // Detached before the wait, since a future can be read only once: a callback that calls find
    // then sees no pending batch instead of reading the same future again.
    auto compiling = std::exchange(m_compiling, nullptr);
    // Blocks until the whole batch is compiled. Of two entries with the same name, the later
    // decides what stays.
    for (auto& [name, result] : compiling->compiled.get()) {
        auto& [language, error] = result;
        if (language) {
            m_languages[name] = std::move(language);
            continue;
        }
        m_languages.erase(name);
        if (compiling->failed)
            compiling->failed(name, error);
    }
}

std::optional<std::string> LanguageRegistry::register_language(const std::string& name, const LanguageConfig& config)
{
    // Collected first, or an older pending batch could later overwrite what is registered here.
    take_compiled();
    auto [language, error] = Language::compile(config);
    if (!language) {
        // A failed replacement also removes the language held before. Whoever still holds its
        // shared pointer can go on using it.
        m_languages.erase(name);
        return error;
    }
    m_languages[name] = std::move(language);
    return std::nullopt;
}

// The first lookup after register_soon may wait for the compile and report its failures. An
// unknown name gives null.
std::shared_ptr<const Language> LanguageRegistry::find(std::string_view name) const
{
    take_compiled();
    auto found = m_languages.find(name);
    return found == m_languages.end() ? nullptr : found->second;
}

// Plain text replacement, one rename after another, so later renames also see the output of
// earlier ones. Longer names match by their beginning: "@text.title.1" becomes "@title.1" under
// "@text.title" to "@title".
std::string rename_captures(std::string query, const std::vector<std::pair<std::string_view, std::string_view>>& renames)
{
    for (const auto& [from, to] : renames) {
        if (from.empty())
            continue;
        std::string::size_type at = 0;
        while ((at = query.find(from, at)) != std::string::npos) {
            query.replace(at, from.size(), to);
            // Continues behind the inserted text, so a replacement that contains the searched name
            // is not replaced again without end. A match at 10 replaced by "@title" resumes at 16.
            at += to.size();
        }
    }
    return query;
}

std::string block_highlight_query()
{
    std::string query = rename_captures(detail::BLOCK_HIGHLIGHTS,
        { { "@text.title", "@title" }, { "@text.uri", "@link_uri" }, { "@text.reference", "@link_text" } });
    // Query comments run to the end of the line, so without this break a final comment would
    // swallow the pattern added below.
    if (!query.empty() && query.back() != '\n')
        query += '\n';
    query += "[(task_list_marker_checked) (task_list_marker_unchecked)] @boolean\n";
    return query;
}

std::string inline_highlight_query()
{
    return rename_captures(detail::INLINE_HIGHLIGHTS,
        { { "@text.strong", "@emphasis.strong" }, { "@text.emphasis", "@emphasis" }, { "@text.uri", "@link_uri" },
            { "@text.reference", "@link_text" } });
}

const TSLanguage* markdown_grammar() { return tree_sitter_markdown(); }
const TSLanguage* markdown_inline_grammar() { return tree_sitter_markdown_inline(); }

void configure_markdown()
{
    // The listed injection language must equal the name registered below: SyntaxSpans looks it up
    // in the registry under that string and matches it against the language the injection pattern
    // sets.
    LanguageConfig block { "Markdown", markdown_grammar(), { "markdown_inline" }, block_highlight_query(),
        detail::BLOCK_INJECTIONS, {} };
    LanguageConfig inline_config { "Markdown inline", markdown_inline_grammar(), {}, inline_highlight_query(),
        detail::INLINE_INJECTIONS, {} };
    std::vector<std::pair<std::string, LanguageConfig>> configs;
    configs.emplace_back("markdown", std::move(block));
    configs.emplace_back("markdown_inline", std::move(inline_config));
    // Returns before anything is compiled. The message for a failed grammar appears once the batch
    // is collected, and the other grammar is registered regardless.
    LanguageRegistry::global().register_soon(std::move(configs), [](const std::string& name, const std::string& error) {
        const char* what = name == "markdown" ? "Markdown highlighting" : "Markdown inline highlighting";
        std::fprintf(stderr, "%s is off: %s\n", what, error.c_str());
    });
}

} // namespace tavrik_desktop::workspace::view::markdown
