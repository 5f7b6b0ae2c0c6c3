// libFuzzer target for Document::load and Change::parse. Each input is read
// as it is, and once more with the checksum of every uncompressed chunk
// (document chunks included) recomputed, so that mutations reach the bodies
// and their columns instead of stopping at the checksum. A document that
// loads must save and load again to the same heads, keys, texts and bytes.
#include "change.h"
#include "tavrik_automerge/automerge.h"
#include "tavrik_common/digest.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

using namespace tavrik_automerge;

[[noreturn]] void fail(const char* what)
{
    __builtin_fprintf(stderr, "property violated: %s\n", what);
    __builtin_trap();
}

std::string resealed(std::string bytes)
{
    detail::Reader reader(bytes);
    detail::Failure failure;
    while (!reader.at_end()) {
        std::size_t start = reader.offset();
        detail::RawChunk chunk;
        if (!detail::read_chunk(reader, chunk, failure))
            break;
        if (chunk.type == detail::ChunkType::Change || chunk.type == detail::ChunkType::Document) {
            auto digest = tavrik_common::sha256(chunk.whole.substr(8));
            std::memcpy(bytes.data() + start + 4, digest.data(), 4);
        }
    }
    return bytes;
}

void check_document(std::string_view bytes)
{
    auto loaded = Document::load(bytes);
    if (!loaded)
        return;
    Document& doc = *loaded;
    auto keys = doc.keys();
    for (const auto& key : keys) {
        auto value = doc.get(key);
        if (!value)
            fail("a listed key has no value");
        if (value->kind == ValueKind::Text && !doc.text(key))
            fail("a text object cannot be read");
    }
    auto heads = doc.heads();
    auto missing = doc.missing_deps();
    std::string saved = doc.save();
    auto again = Document::load(saved);
    if (!again)
        fail("a saved document does not load");
    if (again->heads() != heads || again->keys() != keys || again->missing_deps() != missing)
        fail("save and load changed the document");
    if (again->save() != saved)
        fail("save, load and save changed the bytes");
    for (const auto& key : keys)
        if (doc.get(key)->kind == ValueKind::Text && doc.text(key).value() != again->text(key).value())
            fail("save and load changed a text");
    // An edit on top of whatever loaded must work too.
    if (!doc.put_str("fuzz", "x") || !Document::load(doc.save()))
        fail("an edit of a loaded document does not save");
}

void check_change(std::string_view bytes)
{
    auto change = Change::parse(bytes);
    if (!change)
        return;
    auto again = Change::parse(change->bytes());
    if (!again || again->hash() != change->hash())
        fail("a parsed change does not parse again");
    Document doc;
    (void)doc.apply_changes(std::vector { *change });
    (void)doc.keys();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string input(reinterpret_cast<const char*>(data), size);
    check_change(input);
    check_document(input);
    std::string fixed = resealed(input);
    if (fixed != input) {
        check_change(fixed);
        check_document(fixed);
    }
    return 0;
}
