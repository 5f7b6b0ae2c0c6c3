// The AI client setup scripts: their exact text, and what they do when run
// by sh in a temporary home with stub clients on PATH.
#include "tavrik_core/ai/setup.h"

#include "tavrik_testing/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace tavrik_core::ai {
namespace {

using tavrik_testing::TempFolder;

// Reads the expected script from the folder the build passes in as TAVRIK_AI_GOLDEN.
std::string golden(const std::string& name)
{
    return tavrik_platform::read_regular_file(std::filesystem::path(TAVRIK_AI_GOLDEN) / name)
        .expect("a golden file");
}

TEST(SetupCommand, ScriptsEqualTheirGoldenFiles)
{
    for (const char* client : { "claude", "codex" }) {
        SCOPED_TRACE(client);
        auto script = setup_command(client);
        ASSERT_TRUE(script) << script.error().message;
        EXPECT_EQ(script.value(), golden(std::string("setup_") + client + ".sh"));
        // The outer parentheses run the script in a subshell, so pasting it into a terminal leaves
        // that shell's own variables and session alone.
        EXPECT_TRUE(script.value().starts_with("(\n"));
        EXPECT_TRUE(script.value().ends_with("\nfi\n)"));
    }
}

TEST(SetupCommand, OtherIdsAreUnknownClients)
{
    // Near misses in case and spacing, the empty id and a different client: the match has to be
    // exact, with no trimming.
    for (const char* id : { "Claude", "claude ", " codex", "CODEX", "", "gemini" }) {
        SCOPED_TRACE(id);
        auto script = setup_command(id);
        ASSERT_FALSE(script);
        EXPECT_EQ(script.error().kind, tavrik_common::ErrorKind::InvalidInput);
        EXPECT_EQ(script.error().message, "Unknown AI client");
    }
}

TEST(SetupCommand, TheSkillTextIsTheDataFileWithoutTheEndMarker)
{
    const std::string_view skill = skill_text();
    EXPECT_EQ(skill, tavrik_platform::read_regular_file(TAVRIK_AI_SKILL).expect("the skill file"));
    // An edit to the skill file has to change this number as well.
    EXPECT_EQ(skill.size(), 4556u);
    EXPECT_TRUE(skill.ends_with("Never claim a queued operation has completed.\n"));
    // A line holding just the end marker would cut the text short inside the script. This search
    // needs a newline before the marker, so the check below covers the very first line.
    EXPECT_EQ(std::string(skill).find("\nTAVRIK_SKILL_EOF\n"), std::string::npos);
    EXPECT_FALSE(skill.starts_with("TAVRIK_SKILL_EOF\n"));
}

// One client's expectations: its command name, its skill folder relative to the home, and the
// arguments it should receive, one per line.
struct ClientCase {
    const char* client;
    const char* skill_folder;
    const char* arguments;
};

// Runs the real script for each client in a throwaway home, with a stub in place of the client's
// command, so the registration is recorded and not carried out.
class SetupScriptRun : public TempFolder, public ::testing::WithParamInterface<ClientCase> {
protected:
    void SetUp() override
    {
        TempFolder::SetUp();
        home = root / "home";
        stubs = root / "stubs";
        std::filesystem::create_directories(home);
        const ClientCase& c = GetParam();
        // The stub records its arguments, one per line, beside itself and
        // fails when told to.
        write(stubs / c.client,
            "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$STUB_LOG\"\n[ -z \"$STUB_FAIL\" ] || exit 3\nexit 0\n");
        // Without the execute permission the shell could not start the stub, and each run would
        // look like a client that is not installed.
        std::filesystem::permissions(stubs / c.client, std::filesystem::perms::owner_all);
        write(root / "script.sh", setup_command(c.client).expect("a known client"));
    }

    // Runs the script; its exit status.
    int run(bool fail)
    {
        // `env -i` drops the caller's environment, so neither the real home nor its settings are
        // reached. The stubs come first on PATH and win over an installed client. The paths stand
        // in single quotes, so the temporary folder's name must not contain one.
        const std::string command = "env -i HOME='" + home.string() + "' PATH='" + stubs.string()
            + ":/usr/bin:/bin' STUB_LOG='" + (stubs / "log").string() + "'" + (fail ? " STUB_FAIL=1" : "")
            + " sh '" + (root / "script.sh").string() + "' > '" + (root / "out").string() + "' 2> '"
            + (root / "err").string() + "'";
        const int status = std::system(command.c_str());
        // -1 lies outside the exit codes 0 to 255, so an abnormal end cannot pass for a result of
        // the script.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::filesystem::path folder() const { return home / GetParam().skill_folder; }

    std::vector<std::string> backups() const
    {
        std::vector<std::string> names;
        // The suffix after the prefix is left open; the tests count backups and read their
        // content, not their names.
        for (const auto& name : names_in(folder()))
            if (name.starts_with("SKILL.md.backup."))
                names.push_back(name);
        return names;
    }

    // Every path below the home folder.
    std::set<std::string> home_tree() const
    {
        std::set<std::string> paths;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home))
            paths.insert(entry.path().lexically_relative(home).string());
        return paths;
    }

    std::filesystem::path home;
    std::filesystem::path stubs;
};

TEST_P(SetupScriptRun, InstallsTheSkillAndRegistersTheServer)
{
    ASSERT_EQ(run(false), 0) << read(root / "err");
    EXPECT_EQ(read(folder() / "SKILL.md"), skill_text());
    // Checked before the second run because the stub appends: after two runs the log would hold
    // the arguments twice.
    EXPECT_EQ(read(stubs / "log"), std::string(GetParam().arguments));
    EXPECT_EQ(read(root / "out"), "Tavrik MCP + skill installed. Reopen your AI session.\n");
    EXPECT_EQ(read(root / "err"), "");
    // A first install replaces nothing, so there is nothing to back up.
    EXPECT_TRUE(backups().empty());

    // A second run keeps the file it replaces, once.
    write(folder() / "SKILL.md", "an older skill\n");
    ASSERT_EQ(run(false), 0) << read(root / "err");
    ASSERT_EQ(backups().size(), 1u);
    EXPECT_EQ(read(folder() / backups().front()), "an older skill\n");
    EXPECT_EQ(read(folder() / "SKILL.md"), skill_text());

    // Nothing but the skill folder and its files in the home, and nothing
    // beside it but the test's own files.
    std::set<std::string> expected;
    std::filesystem::path prefix;
    // Adds each level on the way down, for example .claude, .claude/skills and
    // .claude/skills/tavrik. After the loop `prefix` is the skill folder itself, to which the two
    // files are added.
    for (const auto& component : std::filesystem::path(GetParam().skill_folder)) {
        prefix /= component;
        expected.insert(prefix.string());
    }
    expected.insert((prefix / "SKILL.md").string());
    expected.insert((prefix / backups().front()).string());
    EXPECT_EQ(home_tree(), expected);
    // The script must not leave temporary files of its own next to the home.
    EXPECT_EQ(names_in(root), (std::set<std::string> { "home", "stubs", "script.sh", "out", "err" }));
}

TEST_P(SetupScriptRun, AFailedRegistrationStillUpdatesTheSkill)
{
    // Puts an older file in place before the first run, so the backup is exercised even though
    // registration fails.
    write(folder() / "SKILL.md", "an older skill\n");
    // The stub exits with 3 but the script reports 1: it turns the client's failure into its own
    // status after the skill has been written.
    EXPECT_EQ(run(true), 1);
    EXPECT_EQ(read(folder() / "SKILL.md"), skill_text());
    EXPECT_EQ(backups().size(), 1u);
    EXPECT_EQ(read(root / "out"), "");
    EXPECT_EQ(read(root / "err"),
        "Tavrik skill updated. MCP registration failed: check that the CLI is installed, or verify an existing "
        "tavrik registration uses http://127.0.0.1:47831/mcp. Reopen your AI session after updating the skill.\n");
}

// The last argument names each instance after its client, so a failure reads "claude" or "codex"
// and not an index. These names must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Clients, SetupScriptRun,
    ::testing::Values(ClientCase { "claude", ".claude/skills/tavrik",
                          "mcp\nadd\n--transport\nhttp\n--scope\nuser\ntavrik\nhttp://127.0.0.1:47831/mcp\n" },
        ClientCase { "codex", ".agents/skills/tavrik", "mcp\nadd\ntavrik\n--url\nhttp://127.0.0.1:47831/mcp\n" }),
    [](const auto& info) { return std::string(info.param.client); });

} // namespace
} // namespace tavrik_core::ai
