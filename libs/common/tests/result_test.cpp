/*
 * Exercises a result type that holds either a value or an error, through small helper functions
 * that succeed or fail on chosen integers. The helpers chain through TAVRIK_TRY, so an error
 * raised in the innermost call can be seen coming out unchanged at the top. Other cases cover the
 * mapping from errno, the abort on reading a value that is not there, an error type other than the
 * default, and how long a value taken out of a temporary result lives.
 */
#include "tavrik_common/result.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

using namespace tavrik_common;

namespace {

Result<int> parse_positive(int n)
{
    if (n <= 0)
        return make_error(ErrorKind::InvalidInput, "not positive");
    return n;
}

Result<std::string> describe(int n)
{
    // On success the macro yields the int; on failure it leaves describe() at once. The error
    // crosses from Result<int> to Result<std::string>, so 21 becomes "42" while -1 never reaches
    // to_string.
    int value = TAVRIK_TRY(parse_positive(n));
    return std::to_string(value * 2);
}

VoidResult check(int n)
{
    TAVRIK_TRY(parse_positive(n));
    return {};
}

} // namespace

TEST(Result, ValueAndErrorPropagateThroughTry)
{
    auto ok = describe(21);
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, "42");

    auto failed = describe(-1);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, ErrorKind::InvalidInput);
    EXPECT_EQ(failed.error().message, "not positive");

    EXPECT_TRUE(check(1));
    EXPECT_EQ(check(0).error().kind, ErrorKind::InvalidInput);
}

TEST(Result, ErrnoMapping)
{
    struct Case {
        int error_number;
        ErrorKind kind;
    };
    const Case cases[] = {
        { ENOENT, ErrorKind::NotFound },
        { EEXIST, ErrorKind::AlreadyExists },
        { EACCES, ErrorKind::PermissionDenied },
        { EPERM, ErrorKind::PermissionDenied },
        { ENOTDIR, ErrorKind::NotADirectory },
        { EAGAIN, ErrorKind::WouldBlock },
        { EINVAL, ErrorKind::InvalidInput },
        { EIO, ErrorKind::Other },
    };
    for (const auto& c : cases) {
        auto error = Error::from_errno(c.error_number);
        EXPECT_EQ(error.kind, c.kind) << c.error_number;
        EXPECT_FALSE(error.message.empty());
    }
    EXPECT_EQ(Error::from_errno(ENOENT).message, "No such file or directory");
}

TEST(ResultDeathTest, ValueOfErrorAborts)
{
    auto failed = parse_positive(0);
    // The statement runs in a child process, so the abort does not end the test run. The pattern
    // is matched against the child's stderr, which means the abort has to print the error's
    // message.
    EXPECT_DEATH((void)failed.value(), "not positive");
}

namespace {

struct Refusal {
    int code = 0;
};

Result<int, Refusal> halve(int n)
{
    if (n % 2 != 0)
        return Refusal { n };
    return n / 2;
}

Result<int, Refusal> quarter(int n)
{
    // 12 halves to 6 and then to 3. 6 halves to 3, which is odd, so the second call refuses with
    // code 3; a refusal by the first call would have carried 6.
    int half = TAVRIK_TRY(halve(n));
    return TAVRIK_TRY(halve(half));
}

} // namespace

TEST(Result, CarriesAnErrorTypeOfItsOwn)
{
    EXPECT_EQ(*quarter(12), 3);
    auto refused = quarter(6);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, 3);

    Result<void, Refusal> nothing;
    EXPECT_TRUE(nothing);
    Result<void, Refusal> failed = Refusal { 7 };
    EXPECT_EQ(failed.error().code, 7);
}

namespace {

// Records its own end, so that a loop can tell whether what it walks over is
// still alive. A moved-from probe records nothing.
struct Probe {
    explicit Probe(bool* ended) : ended(ended) {}
    // Nulling the source's pointer matters in probe(): the Probe built there is moved into the
    // Result and then destroyed, and would otherwise set the flag before a loop began.
    Probe(Probe&& other) noexcept : ended(std::exchange(other.ended, nullptr)), items(std::move(other.items)) {}
    Probe& operator=(Probe&&) = delete;
    ~Probe()
    {
        if (ended)
            *ended = true;
    }
    std::vector<int>::const_iterator begin() const { return items.begin(); }
    std::vector<int>::const_iterator end() const { return items.end(); }

    bool* ended;
    std::vector<int> items { 1, 2, 3 };
};

Result<Probe> probe(bool* ended)
{
    return Probe(ended);
}

} // namespace

// A loop over the value of a temporary result walks a value that lives as
// long as the loop, whichever way the value is taken out.
TEST(Result, TheValueOfATemporaryOutlivesTheStatement)
{
    bool ended = false;
    std::vector<int> seen;
    // Before C++23 a range-for extends the life of what its range expression yields, not of the
    // temporary Result inside it. A reference into that Result would dangle here, and the flag
    // would already be set in the first round.
    for (int item : probe(&ended).value()) {
        EXPECT_FALSE(ended) << "value()";
        seen.push_back(item);
    }
    EXPECT_TRUE(ended);
    ended = false;
    for (int item : *probe(&ended)) {
        EXPECT_FALSE(ended) << "operator*";
        seen.push_back(item);
    }
    EXPECT_TRUE(ended);
    ended = false;
    for (int item : probe(&ended).expect("a probe")) {
        EXPECT_FALSE(ended) << "expect()";
        seen.push_back(item);
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(seen, (std::vector<int> { 1, 2, 3, 1, 2, 3, 1, 2, 3 }));

    // So is an error taken from a temporary result.
    bool error_ended = false;
    {
        // Binding to a const reference keeps the returned error alive until the inner block
        // closes, which is why the flag is checked once inside and once after it.
        const Probe& refusal = Result<int, Probe>(Probe(&error_ended)).error();
        EXPECT_FALSE(error_ended);
        EXPECT_EQ(refusal.items.size(), 3u);
    }
    EXPECT_TRUE(error_ended);
}
