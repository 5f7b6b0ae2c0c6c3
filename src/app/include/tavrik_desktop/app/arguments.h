// The first command-line argument: an invitation link, a file: URL, a demo
// switch or a path. No Qt.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrik_desktop::app {

struct StartupArguments {
    // What to open first; any bytes (need not be UTF-8).
    std::optional<std::filesystem::path> startup_path;
    // The whole argument when it is an accepted invitation link.
    std::optional<std::string> invitation_link;
    // "--demo" or "--demo-note": start on a throw-away demo notebook.
    bool demo = false;
    // "--demo-note": open the demo note at start.
    bool open_demo_note = false;

    friend bool operator==(const StartupArguments&, const StartupArguments&) = default;
};

// Classifies argv[1] (argv[0] is the program; later ones are ignored), by
// the first rule that applies: an invitation link the sync client accepts;
// a "file:" URL (case-sensitive), turned into its local path when it converts
// (the text as it is when it does not); "--demo-note" or "--demo" exactly;
// otherwise the argument is the startup path. Demo mode's startup path is
// the entry point's to set.
StartupArguments parse_arguments(const std::vector<std::string>& argv);

// The local path of a "file:" URL: an empty or "localhost" host, the path's
// escapes decoded as bytes, its dot segments resolved, query and fragment
// dropped. Nothing for another host (no network paths), a relative or
// malformed URL, or an escaped NUL.
std::optional<std::string> file_url_to_path(std::string_view url);

} // namespace tavrik_desktop::app
