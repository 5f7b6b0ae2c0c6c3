// The languages the plain Markdown editor highlights: a grammar with its
// highlight and injection queries, compiled once and kept in a process-wide
// registry under a language name ("markdown", "markdown_inline").
// configure_markdown() registers the two Markdown grammars at start-up.
//
// UI thread only (the registry is not locked); only the compiles that
// register_soon starts run elsewhere.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct TSLanguage;
struct TSQuery;

namespace tavrik_desktop::workspace::view::markdown {

// What a language is registered with.
struct LanguageConfig {
    // The display name ("Markdown").
    std::string name;
    const TSLanguage* grammar = nullptr;
    // The languages its injections may name, for those to be looked up.
    std::vector<std::string> injection_languages;
    std::string highlights;
    std::string injections;
    std::string locals;
};

// A registered language: the grammar and its compiled queries. Immutable.
class Language {
public:
    ~Language();
    Language(const Language&) = delete;
    Language& operator=(const Language&) = delete;

    const std::string& name() const { return m_name; }
    const TSLanguage* grammar() const { return m_grammar; }
    const std::vector<std::string>& injection_languages() const { return m_injection_languages; }
    TSQuery* highlights() const { return m_highlights; }
    TSQuery* injections() const { return m_injections; }
    // The highlight query's capture names, by capture index.
    const std::vector<std::string>& capture_names() const { return m_capture_names; }
    // The language an injection pattern sets ("#set! injection.language"),
    // by pattern index; empty where the pattern names none.
    const std::vector<std::string>& injection_pattern_languages() const { return m_injection_pattern_languages; }
    // The injection query's "injection.content" capture index, if any.
    std::optional<unsigned> injection_content_capture() const { return m_injection_content; }

    // Compiles `config`. Errors (as text): a grammar of an ABI version this
    // runtime refuses, or a query that does not compile (with its offset).
    static std::pair<std::shared_ptr<const Language>, std::string> compile(const LanguageConfig& config);

private:
    Language() = default;
    std::string m_name;
    const TSLanguage* m_grammar = nullptr;
    std::vector<std::string> m_injection_languages;
    TSQuery* m_highlights = nullptr;
    TSQuery* m_injections = nullptr;
    std::vector<std::string> m_capture_names;
    std::vector<std::string> m_injection_pattern_languages;
    std::optional<unsigned> m_injection_content;
};

class LanguageRegistry {
public:
    // The process's registry, created on first use.
    static LanguageRegistry& global();

    // Compiles and stores `config` under `name`, replacing an earlier one.
    // On an error nothing is stored (an earlier registration is dropped
    // too, so no stale grammar stays in use) and the error text returned.
    std::optional<std::string> register_language(const std::string& name, const LanguageConfig& config);
    // The language registered under `name`; null when none is.
    std::shared_ptr<const Language> find(std::string_view name) const;
    // Compiles the configs, in order, on a thread of their own (a compile
    // only reads its grammar and its query texts) and registers them as
    // register_language would, at the first call on this registry after
    // this one, which waits for the compiles if they are still running;
    // `failed` then hears each error (the name and the error text).
    void register_soon(std::vector<std::pair<std::string, LanguageConfig>> configs,
        std::function<void(const std::string& name, const std::string& error)> failed);

private:
    struct Compiling;
    // Registers what register_soon compiled, once it has been compiled.
    void take_compiled() const;

    mutable std::map<std::string, std::shared_ptr<const Language>, std::less<>> m_languages;
    mutable std::shared_ptr<Compiling> m_compiling;
};

// Replaces every occurrence of each `from` by its `to`, pair after pair, as
// plain text.
std::string rename_captures(std::string query, const std::vector<std::pair<std::string_view, std::string_view>>& renames);

// The block grammar's published highlight query with the editor's capture
// names, and the task-marker pattern appended.
std::string block_highlight_query();
// The inline grammar's published highlight query with the editor's names.
std::string inline_highlight_query();

// The grammars themselves.
const TSLanguage* markdown_grammar();
const TSLanguage* markdown_inline_grammar();

// Registers "markdown" (block grammar, injecting "markdown_inline") and
// "markdown_inline" in the global registry (register_soon: the queries
// compile while the window is built). Called once at start-up, before the
// first window; calling it again registers them anew. A grammar the runtime
// refuses is reported on standard error and left unregistered, so the editor
// shows its text plain.
void configure_markdown();

} // namespace tavrik_desktop::workspace::view::markdown
