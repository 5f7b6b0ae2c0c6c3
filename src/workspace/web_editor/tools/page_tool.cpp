// Prints the assembled editor page, for the page tests:
//   tavrik_editor_page <document|task|canvas> <pl|en> <schemes|secure>
#include "tavrik_web_editor/page.h"

#include <iostream>
#include <string_view>

int main(int argc, char** argv)
{
    using namespace tavrik_web_editor;
    if (argc != 4) {
        std::cerr << "usage: tavrik_editor_page <document|task|canvas> <pl|en> <schemes|secure>\n";
        return 2;
    }
    std::string_view scope_arg = argv[1];
    EditorScope scope = scope_arg == "task" ? EditorScope::Task : scope_arg == "canvas" ? EditorScope::Canvas : EditorScope::Document;
    PageLanguage language = std::string_view(argv[2]) == "pl" ? PageLanguage::Polish : PageLanguage::English;
    PageOrigins origins = std::string_view(argv[3]) == "secure" ? secure_localhost_origins() : scheme_origins();
    std::cout << assemble_page(language, scope, origins).html;
    return 0;
}
