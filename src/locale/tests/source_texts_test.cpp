// Every text the desktop passes to locale::tr (also as plain tr after a
// using-declaration), as a literal or as a named constant of the same file,
// must have an English text in one of the two tables: a view that shows a
// new Polish text adds its row to builtin.jsonl.
#include "tavrik_desktop/locale/detail/tables.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace tavrik_desktop::locale::detail;

namespace {

// Texts shown in Polish on purpose, without an English entry.
const std::set<std::string> UNTRANSLATED = {};

// The file without comments; string and character literals kept.
std::string strip_comments(const std::string& code)
{
    std::string out;
    for (std::size_t i = 0; i < code.size(); ++i) {
        char c = code[i];
        if (c == '/' && i + 1 < code.size() && code[i + 1] == '/') {
            while (i < code.size() && code[i] != '\n')
                ++i;
            out += '\n';
        } else if (c == '/' && i + 1 < code.size() && code[i + 1] == '*') {
            i = code.find("*/", i + 2);
            if (i == std::string::npos)
                break;
            ++i;
            out += ' ';
        } else if (c == '"' || c == '\'') {
            std::size_t start = i;
            bool raw = c == '"' && i > 0 && code[i - 1] == 'R';
            if (raw) {
                std::size_t open = code.find('(', i);
                std::string close = ")" + code.substr(i + 1, open - i - 1) + "\"";
                i = code.find(close, open) + close.size() - 1;
            } else {
                for (++i; i < code.size() && code[i] != c; ++i)
                    if (code[i] == '\\')
                        ++i;
            }
            out.append(code, start, i - start + 1);
        } else {
            out += c;
        }
    }
    return out;
}

struct Literals {
    std::vector<std::string> texts;
    std::size_t end = 0;
};

// Adjacent string literals from `at` (white space between them), decoded;
// stops at the first thing that is not a literal.
Literals read_literals(const std::string& code, std::size_t at)
{
    Literals found;
    std::string text;
    bool any = false;
    while (true) {
        while (at < code.size() && std::isspace(static_cast<unsigned char>(code[at])))
            ++at;
        if (code.compare(at, 3, "u8\"") == 0)
            at += 2;
        if (code.compare(at, 3, "R\"(") == 0) {
            std::size_t close = code.find(")\"", at + 3);
            text += code.substr(at + 3, close - at - 3);
            at = close + 2;
            any = true;
            continue;
        }
        if (at >= code.size() || code[at] != '"')
            break;
        for (++at; at < code.size() && code[at] != '"'; ++at) {
            if (code[at] == '\\' && at + 1 < code.size()) {
                char e = code[++at];
                text += e == 'n' ? '\n' : e == 't' ? '\t' : e;
            } else {
                text += code[at];
            }
        }
        ++at;
        any = true;
    }
    if (any)
        found.texts.push_back(text);
    found.end = at;
    return found;
}

// The literals of the constant `name`'s initialiser in the same file
// (NAME = "…"; or NAME[] = { "…", … };).
std::vector<std::string> constant_texts(const std::string& code, const std::string& name)
{
    std::vector<std::string> texts;
    for (std::size_t at = code.find(name); at != std::string::npos; at = code.find(name, at + 1)) {
        bool word_start = at == 0 || !(std::isalnum(static_cast<unsigned char>(code[at - 1])) || code[at - 1] == '_');
        std::size_t after = at + name.size();
        if (!word_start || after >= code.size() || std::isalnum(static_cast<unsigned char>(code[after])) || code[after] == '_')
            continue;
        std::size_t equals = code.find_first_not_of(" \t\n[]", after);
        if (equals == std::string::npos || code[equals] != '=' || code.compare(equals, 2, "==") == 0)
            continue;
        std::size_t end = code.find(';', equals);
        for (std::size_t i = equals + 1; i < end; ++i) {
            if (code[i] == '"') {
                auto literals = read_literals(code, i);
                texts.insert(texts.end(), literals.texts.begin(), literals.texts.end());
                i = literals.end - 1;
            }
        }
        break;
    }
    return texts;
}

// Whether the "tr(" at `at` calls locale::tr: written so, or plainly after a
// using-declaration; not another name ending in "tr", a member or another
// class's tr.
bool is_locale_tr(const std::string& code, std::size_t at)
{
    if (at == 0)
        return true;
    char before = code[at - 1];
    if (std::isalnum(static_cast<unsigned char>(before)) || before == '_' || before == '.' || before == '>')
        return false;
    if (before != ':')
        return true;
    const std::string qualifier = "locale::";
    return at >= qualifier.size() && code.compare(at - qualifier.size(), qualifier.size(), qualifier) == 0;
}

struct Call {
    std::string file;
    std::string text;
};

std::vector<Call> translated_texts(std::vector<std::string>& unresolved)
{
    std::vector<Call> calls;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(TAVRIK_SOURCE_DIR)) {
        auto path = entry.path();
        auto extension = path.extension();
        if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h"))
            continue;
        if (path.string().find("/tests/") != std::string::npos)
            continue;
        std::ifstream in(path, std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        std::string code = strip_comments(buffer.str());
        const std::string call = "tr(";
        for (std::size_t at = code.find(call); at != std::string::npos; at = code.find(call, at + 1)) {
            if (!is_locale_tr(code, at))
                continue;
            std::size_t argument = at + call.size();
            auto literals = read_literals(code, argument);
            if (!literals.texts.empty()) {
                calls.push_back({ path.string(), literals.texts.front() });
                continue;
            }
            std::size_t start = code.find_first_not_of(" \t\n", argument);
            std::size_t end = start;
            while (end < code.size() && (std::isalnum(static_cast<unsigned char>(code[end])) || code[end] == '_' || code[end] == ':'))
                ++end;
            std::string name = code.substr(start, end - start);
            if (auto colon = name.rfind("::"); colon != std::string::npos)
                name = name.substr(colon + 2);
            // Only constants in upper case count as texts; other arguments are
            // values chosen at run time from such constants or literals.
            bool constant = !name.empty() && name.find_first_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos;
            if (!constant)
                continue;
            auto texts = constant_texts(code, name);
            if (texts.empty())
                unresolved.push_back(path.string() + ": " + name);
            for (auto& text : texts)
                calls.push_back({ path.string(), text });
        }
    }
    return calls;
}

} // namespace

TEST(SourceTexts, EveryTranslatedTextHasAnEnglishEntry)
{
    auto catalog = build_catalog_map(catalog_document());
    ASSERT_TRUE(catalog);
    std::vector<std::string> unresolved;
    auto calls = translated_texts(unresolved);
    EXPECT_TRUE(unresolved.empty()) << "constants whose text was not found: " << ::testing::PrintToString(unresolved);
    bool saw_avatar_labels = false;
    for (const auto& call : calls) {
        saw_avatar_labels = saw_avatar_labels || call.text == "Majsterkowicz";
        if (UNTRANSLATED.count(call.text))
            continue;
        bool known = builtin_english(call.text) || catalog->count(call.text);
        EXPECT_TRUE(known) << call.file << ": \"" << call.text << "\" has no English text; add a row to builtin.jsonl";
    }
    // The scan reaches constants: the avatar labels are an array passed to tr.
    EXPECT_TRUE(saw_avatar_labels);
}
