/*
 * Runs invitation_token over a table of links and compares the answer with one known token. A link
 * counts as accepted when the call yields a value equal to TOKEN, and as refused when it yields
 * none. The cases vary one part of the link at a time, so a failing name points at the rule that
 * broke.
 */
#include "tavrik_sync/invitation.h"

#include <gtest/gtest.h>

#include <string>

using tavrik_sync::invitation_token;

namespace {

// 43 characters, with both a hyphen and an underscore among them; the cases for a wrong length or
// a wrong character are cut from this value.
const std::string TOKEN = "Abcdefghij-klmnopqrst_uvwxyz0123456789ABCDE";

struct Case {
    const char* name;
    std::string link;
    bool accepted;
};

class InvitationToken : public testing::TestWithParam<Case> { };

TEST_P(InvitationToken, AcceptsOnlyTheExactLinkForm)
{
    const auto& c = GetParam();
    auto token = invitation_token(c.link);
    if (c.accepted) {
        // Has to be an ASSERT: the next check dereferences the token, which must not happen when
        // there is none.
        ASSERT_TRUE(token) << c.link;
        EXPECT_EQ(*token, TOKEN);
    } else {
        EXPECT_FALSE(token) << c.link << " gave " << token.value_or("");
    }
}

// Must stay below TOKEN, since objects in one source file are initialised in the order they are
// defined.
const std::string Q = "?token=" + TOKEN;

// The scheme may be in capitals, but the host must match exactly, without capitals or escapes. An
// empty port or empty user information counts as absent, while an empty fragment is refused. The
// plus, full stop and padding cases put one bad character beside 42 good ones, so the length stays
// 43 and only the character can be the cause.
INSTANTIATE_TEST_SUITE_P(Links, InvitationToken,
    testing::Values(
        Case { "plain", "tavrik://invite" + Q, true },
        Case { "slash_path", "tavrik://invite/" + Q, true },
        Case { "scheme_in_capitals", "TAVRIK://invite" + Q, true },
        Case { "surrounding_spaces", "  tavrik://invite" + Q + " \n", true },
        Case { "line_break_inside", "tavrik://inv\nite" + Q.substr(0, 10) + "\t" + Q.substr(10), true },
        Case { "escaped_token_character", "tavrik://invite?token=%41" + TOKEN.substr(1), true },
        Case { "escaped_name", "tavrik://invite?%74oken=" + TOKEN, true },
        Case { "empty_pieces_skipped", "tavrik://invite?&&token=" + TOKEN + "&", true },
        Case { "dot_segment_is_root", "tavrik://invite/." + Q, true },
        Case { "empty_user_information", "tavrik://@invite" + Q, true },
        Case { "empty_port", "tavrik://invite:" + Q, true },
        Case { "host_in_capitals", "tavrik://INVITE" + Q, false },
        Case { "escaped_host", "tavrik://inv%69te" + Q, false },
        Case { "other_host", "tavrik://join" + Q, false },
        Case { "no_host", "tavrik:invite" + Q, false },
        Case { "empty_host", "tavrik:///invite" + Q, false },
        Case { "other_scheme", "https://invite" + Q, false },
        Case { "path", "tavrik://invite/x" + Q, false },
        Case { "double_slash_path", "tavrik://invite//" + Q, false },
        Case { "user", "tavrik://ala@invite" + Q, false },
        Case { "password", "tavrik://:pw@invite" + Q, false },
        Case { "port", "tavrik://invite:80" + Q, false },
        Case { "port_zero", "tavrik://invite:0" + Q, false },
        Case { "fragment", "tavrik://invite" + Q + "#x", false },
        Case { "empty_fragment", "tavrik://invite" + Q + "#", false },
        Case { "no_query", "tavrik://invite", false },
        Case { "empty_query", "tavrik://invite?", false },
        Case { "two_pairs", "tavrik://invite" + Q + "&a=b", false },
        Case { "token_twice", "tavrik://invite" + Q + "&token=" + TOKEN, false },
        Case { "other_key", "tavrik://invite?key=" + TOKEN, false },
        Case { "other_name", "tavrik://invite?tokens=" + TOKEN, false },
        Case { "short_token", "tavrik://invite?token=" + TOKEN.substr(1), false },
        Case { "long_token", "tavrik://invite" + Q + "A", false },
        Case { "plus_is_a_space", "tavrik://invite?token=+" + TOKEN.substr(1), false },
        Case { "full_stop", "tavrik://invite?token=" + TOKEN.substr(1) + ".", false },
        Case { "padding", "tavrik://invite?token=" + TOKEN.substr(1) + "=", false },
        Case { "no_value", "tavrik://invite?token", false },
        Case { "not_utf8", "tavrik://invite" + Q + "\xff", false },
        Case { "empty", "", false }),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
