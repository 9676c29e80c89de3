// The reason given for a system error: the system's own text, the same from
// any number of threads at once.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "os/oserror.h"
#include "support/testplatform.h"

namespace {

// Numbers the system has no text for each get one that names the number,
// and those texts are where a shared buffer would mix one thread's reason
// into another's.
TEST(OsErrorText, EachThreadReadsItsOwnReason)
{
    const auto& os = sw::test::osErrors();
    std::vector<int> errors{os.noSpace, os.accessDenied, os.fileNotFound};
    for (int n = 100001; n <= 100006; ++n)
        errors.push_back(n);
    std::vector<std::string> expected;
    for (int error : errors)
        expected.emplace_back(sw::plat::osErrorText(error));

    std::vector<int> mismatches(errors.size(), 0);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < errors.size(); ++i)
        threads.emplace_back([&, i] {
            for (int round = 0; round < 20000; ++round)
                if (sw::plat::osErrorText(errors[i]) != expected[i])
                    ++mismatches[i];
        });
    for (auto& t : threads)
        t.join();
    for (std::size_t i = 0; i < errors.size(); ++i)
        EXPECT_EQ(mismatches[i], 0) << expected[i];
    EXPECT_NE(expected[3], expected[4]);
    EXPECT_NE(expected[3].find("100001"), std::string::npos) << expected[3];
}

#ifndef _WIN32
// Byte for byte what strerror says, known numbers and unknown ones alike.
TEST(OsErrorText, SaysWhatStrerrorSays)
{
    for (int error = -2; error < 200; ++error) {
        const std::string system = std::strerror(error);
        EXPECT_EQ(sw::plat::osErrorText(error), system) << error;
    }
}
#endif

} // namespace
