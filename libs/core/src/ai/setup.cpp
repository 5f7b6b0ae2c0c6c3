/*
 * Builds a shell script that installs the embedded skill text for a chosen AI client and registers
 * the server with it. A table holds what differs between clients; the rest of the script is
 * shared. The skill is written before registration is tried, so a failed registration still leaves
 * the skill updated.
 */
#include "tavrik_core/ai/setup.h"

#include "tavrik_core/ai/endpoint.h"

#include <array>

// data/skill.md, embedded byte for byte (skill_text.cpp is generated from it).
extern "C" const unsigned char tavrik_skill_text[];
extern "C" const unsigned long tavrik_skill_size;

namespace tavrik_core::ai {

namespace {

struct Client {
    std::string_view id;
    std::string_view folder;
    // Has to end where the address fits as the next argument: setup_command appends a space and
    // ENDPOINT.
    std::string_view register_command;
};

// The folders keep "${HOME}": the shell expands it when the script runs.
constexpr std::array<Client, 2> CLIENTS { {
    { "claude", "${HOME}/.claude/skills/tavrik", "claude mcp add --transport http --scope user tavrik" },
    { "codex", "${HOME}/.agents/skills/tavrik", "codex mcp add tavrik --url" },
} };

} // namespace

std::string_view skill_text()
{
    return { reinterpret_cast<const char*>(tavrik_skill_text), static_cast<std::size_t>(tavrik_skill_size) };
}

tavrik_common::Result<std::string> setup_command(std::string_view id)
{
    const Client* client = nullptr;
    for (const Client& known : CLIENTS)
        if (known.id == id)
            client = &known;
    if (!client)
        return tavrik_common::make_error(tavrik_common::ErrorKind::InvalidInput, "Unknown AI client");

    // The here-document's own line ends the skill's last line, so the file
    // it writes is the skill text exactly.
    std::string_view skill = skill_text();
    if (skill.ends_with('\n'))
        skill.remove_suffix(1);

    std::string script;
    script.reserve(skill.size() + 1024);
    // The parentheses make a subshell, so neither "set -eu" nor "exit 1" ends the shell the script
    // is pasted into.
    script += "(\nset -eu\ntavrik_skill_dir=\"";
    script += client->folder;
    script += "\"\n"
              "mkdir -p \"$tavrik_skill_dir\"\n"
              "if [ -e \"$tavrik_skill_dir/SKILL.md\" ]; then\n"
              "  cp -p \"$tavrik_skill_dir/SKILL.md\" \"$(mktemp \"$tavrik_skill_dir/SKILL.md.backup.XXXXXX\")\"\n"
              "fi\n"
              "cat > \"$tavrik_skill_dir/SKILL.md\" <<'TAVRIK_SKILL_EOF'\n";
    // The quoted delimiter keeps the shell from expanding "$" or backticks in the skill; no skill
    // line may equal the delimiter itself.
    script += skill;
    script += "\nTAVRIK_SKILL_EOF\nif ";
    // Run as the condition of an "if", where "set -e" does not apply, so a failure reaches the
    // else branch and its message.
    script += client->register_command;
    script += ' ';
    script += ENDPOINT;
    script += "; then\n"
              "  printf '%s\\n' 'Tavrik MCP + skill installed. Reopen your AI session.'\n"
              "else\n"
              "  printf '%s\\n' 'Tavrik skill updated. MCP registration failed: check that the CLI is installed, or "
              "verify an existing tavrik registration uses ";
    script += ENDPOINT;
    script += ". Reopen your AI session after updating the skill.' >&2\n"
              "  exit 1\n"
              "fi\n"
              ")";
    return script;
}

} // namespace tavrik_core::ai
