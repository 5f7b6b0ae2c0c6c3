// Prints the assembled editor page, for the page tests:
//   tavrik_editor_page <document|task|canvas> <pl|en> <schemes|secure>
// or reads posted page messages, one JSON text per line, as the host reads
// them, and prints "ok" or the reader's refusal for each:
//   tavrik_editor_page read
#include "tavrik_desktop/workspace/web_editor/message.h"
#include "tavrik_desktop/workspace/web_editor/page.h"

#include <iostream>
#include <string>
#include <string_view>

int main(int argc, char** argv)
{
    using namespace tavrik_desktop::workspace::web_editor;
    if (argc == 2 && std::string_view(argv[1]) == "read") {
        std::string line;
        while (std::getline(std::cin, line)) {
            auto message = read_message(line);
            if (message)
                std::cout << "ok\n";
            else
                std::cout << "refused: " << message.error().message << '\n';
        }
        return 0;
    }
    if (argc != 4) {
        std::cerr << "usage: tavrik_editor_page <document|task|canvas> <pl|en> <schemes|secure>\n"
                     "       tavrik_editor_page read\n";
        return 2;
    }
    std::string_view scope_arg = argv[1];
    EditorScope scope = scope_arg == "task" ? EditorScope::Task : scope_arg == "canvas" ? EditorScope::Canvas : EditorScope::Document;
    PageLanguage language = std::string_view(argv[2]) == "pl" ? PageLanguage::Polish : PageLanguage::English;
    PageOrigins origins = std::string_view(argv[3]) == "secure" ? secure_localhost_origins() : scheme_origins();
    std::cout << assemble_page(language, scope, origins).html;
    return 0;
}
