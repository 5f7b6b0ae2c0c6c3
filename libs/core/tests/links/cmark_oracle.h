// cmark, the reference C implementation of CommonMark, as the oracle the
// scanner is checked against (a test dependency only).
#pragma once

#include <cmark.h>

#include <string>
#include <string_view>
#include <vector>

namespace links_test {

// The destinations of every link and image cmark finds, in document order
// (an image before the links inside its text).
inline std::vector<std::string> cmark_urls(std::string_view text)
{
    std::vector<std::string> urls;
    cmark_node* document = cmark_parse_document(text.data(), text.size(), CMARK_OPT_DEFAULT);
    cmark_iter* iter = cmark_iter_new(document);
    for (auto event = cmark_iter_next(iter); event != CMARK_EVENT_DONE; event = cmark_iter_next(iter)) {
        cmark_node* node = cmark_iter_get_node(iter);
        auto type = cmark_node_get_type(node);
        if (event == CMARK_EVENT_ENTER && (type == CMARK_NODE_LINK || type == CMARK_NODE_IMAGE)) {
            const char* url = cmark_node_get_url(node);
            urls.emplace_back(url ? url : "");
        }
    }
    cmark_iter_free(iter);
    cmark_node_free(document);
    return urls;
}

} // namespace links_test
