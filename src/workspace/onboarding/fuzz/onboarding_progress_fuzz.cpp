// "onboarding.json" on any bytes: never a crash, and progress that reads is
// written and read back as the same progress.
#include "tavrik_desktop/workspace/onboarding/progress.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

using namespace tavrik_desktop::workspace::onboarding;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    auto read = read_progress(input);
    if (!read)
        return 0;
    auto again = read_progress(write_progress(*read));
    if (!again || !(*again == *read)) {
        std::fprintf(stderr, "onboarding progress fuzz: the written progress does not read back\n");
        std::abort();
    }
    return 0;
}
