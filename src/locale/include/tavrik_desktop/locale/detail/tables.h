// The translation tables behind tr(), for the module's own parts, its tests
// and its benchmark.
#pragma once

#include "tavrik_common/result.h"

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tavrik_desktop::locale::detail {

// Stores the language flag only (language.h's set also switches Qt's locale).
void store_english(bool english);

struct Row {
    std::string_view polish;
    std::string_view english;
};

// The built-in table, generated from builtin.jsonl: every row, in the file's order.
std::span<const Row> builtin_rows();
// A built-in row's English text; nothing when the text is no key.
std::optional<std::string_view> builtin_english(std::string_view polish);

using CatalogMap = std::map<std::string, std::string, std::less<>>;
// The catalog document as embedded.
std::string_view catalog_document();
// Polish value to English text from a catalog document: entries without a
// Polish string are skipped, the English is the "en" value or else the key,
// and of equal Polish values the later entry wins. The parser's error when
// the document is not JSON; an empty map when "strings" is missing or no object.
tavrik_common::Result<CatalogMap> build_catalog_map(std::string_view document);
// The map of the embedded catalog, built on first use (the process stops
// with "Tavrik localization catalog" if the document does not parse).
const CatalogMap& translations();
// Whether translations() has built its map yet.
bool translations_built();

} // namespace tavrik_desktop::locale::detail
