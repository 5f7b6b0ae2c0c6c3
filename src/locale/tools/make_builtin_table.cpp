// Generates the built-in translation table's C++ source from builtin.jsonl:
// the rows, and a lookup that dispatches on the text's length and then on
// its most telling bytes, so that tr() compares in place and allocates nothing.
//
// builtin.jsonl: one row per line, ["Polish text", "English text"]; blank
// lines and lines starting with "#" are skipped. A malformed line, a
// repeated Polish text or text that is not UTF-8 stops the build.
#include "tavrik_common/json.h"
#include "tavrik_common/unicode.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Row {
    std::string polish;
    std::string english;
};

std::string literal(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\%03o", c);
            out += buffer;
        }
    }
    return out + "\"";
}

void dispatch(std::ostream& out, const std::vector<const Row*>& rows, int depth)
{
    std::string pad(static_cast<std::size_t>(depth) * 4, ' ');
    std::size_t length = rows.front()->polish.size();
    if (rows.size() <= 2) {
        for (const Row* row : rows)
            out << pad << "if (std::memcmp(text.data(), " << literal(row->polish) << ", " << length
                << ") == 0)\n" << pad << "    return std::string_view(" << literal(row->english) << ", "
                << row->english.size() << ");\n";
        return;
    }
    // The byte position that splits these rows into the most groups.
    std::size_t best = 0, best_groups = 0;
    for (std::size_t at = 0; at < length; ++at) {
        std::set<unsigned char> values;
        for (const Row* row : rows)
            values.insert(static_cast<unsigned char>(row->polish[at]));
        if (values.size() > best_groups) {
            best = at;
            best_groups = values.size();
        }
    }
    std::map<unsigned char, std::vector<const Row*>> groups;
    for (const Row* row : rows)
        groups[static_cast<unsigned char>(row->polish[best])].push_back(row);
    out << pad << "switch (static_cast<unsigned char>(text[" << best << "])) {\n";
    for (const auto& [byte, group] : groups) {
        out << pad << "case " << static_cast<int>(byte) << ":\n";
        dispatch(out, group, depth + 1);
        out << pad << "    break;\n";
    }
    out << pad << "}\n";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: make_builtin_table builtin.jsonl output.cpp\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << argv[1] << ": cannot open\n";
        return 1;
    }
    std::vector<Row> rows;
    std::set<std::string> keys;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        auto fail = [&](const std::string& why) {
            std::cerr << argv[1] << ":" << number << ": " << why << "\n";
            return 1;
        };
        if (line.empty() || line[0] == '#')
            continue;
        auto parsed = tavrik_common::parse_json(line);
        if (!parsed)
            return fail(parsed.error().message);
        const auto& row = *parsed;
        if (!row.is_array() || row.size() != 2 || !row[0].is_string() || !row[1].is_string())
            return fail("expected [\"Polish text\", \"English text\"]");
        Row entry { row[0].get<std::string>(), row[1].get<std::string>() };
        if (entry.polish.empty() || entry.english.empty())
            return fail("empty text");
        if (!tavrik_common::unicode::valid_utf8(entry.polish) || !tavrik_common::unicode::valid_utf8(entry.english))
            return fail("text is not UTF-8");
        if (!keys.insert(entry.polish).second)
            return fail("the Polish text " + tavrik_common::json_string(entry.polish) + " has a row already");
        rows.push_back(std::move(entry));
    }

    std::ostringstream out;
    out << "// Generated from builtin.jsonl by make_builtin_table; do not edit.\n"
        << "#include \"tavrik_desktop/locale/detail/tables.h\"\n\n#include <cstring>\n\n"
        << "namespace tavrik_desktop::locale::detail {\n\nnamespace {\n\nconst Row ROWS[] = {\n";
    for (const auto& row : rows)
        out << "    { std::string_view(" << literal(row.polish) << ", " << row.polish.size() << "), std::string_view("
            << literal(row.english) << ", " << row.english.size() << ") },\n";
    out << "};\n\n} // namespace\n\nstd::span<const Row> builtin_rows()\n{\n    return ROWS;\n}\n\n"
        << "std::optional<std::string_view> builtin_english(std::string_view text)\n{\n"
        << "    switch (text.size()) {\n";
    std::map<std::size_t, std::vector<const Row*>> by_length;
    for (const auto& row : rows)
        by_length[row.polish.size()].push_back(&row);
    for (const auto& [length, group] : by_length) {
        out << "    case " << length << ":\n";
        dispatch(out, group, 2);
        out << "        break;\n";
    }
    out << "    }\n    return std::nullopt;\n}\n\n} // namespace tavrik_desktop::locale::detail\n";

    // Rewrite only when the text changed, so an unchanged table rebuilds nothing.
    std::string generated = out.str();
    std::ifstream previous(argv[2], std::ios::binary);
    std::stringstream old;
    old << previous.rdbuf();
    if (previous && old.str() == generated)
        return 0;
    std::ofstream(argv[2], std::ios::binary) << generated;
    return 0;
}
