// TempFolder: a fresh folder of the test's own under the system's temporary folder, removed on destruction.
#include "tests/support/TempFolder.h"

#include <cctype>
#include <gtest/gtest.h>
#include <random>
#include <system_error>

namespace nxTest {

namespace {

// Read before main, so that no test has changed the environment yet.
const std::filesystem::path SystemTemporaryFolder = std::filesystem::temp_directory_path();

// The suite and test names, with every character that could trouble a path replaced ("Typed/0" has a
// slash), cut to a length that leaves room for long file names inside.
std::string NameOfTheRunningTest() {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = test ? std::string(test->test_suite_name()) + "_" + test->name() : "outside_a_test";
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-')
            c = '_';
    return name.substr(0, 64);
}

} // namespace

TempFolder::TempFolder() {
    const std::string name = "nx_" + NameOfTheRunningTest() + "_";
    std::random_device random;
    do {
        Root = SystemTemporaryFolder / (name + std::to_string(random()) + "_" + std::to_string(random()));
    } while (!std::filesystem::create_directory(Root));
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(Root, ignored);
}

std::string TempFolder::Path(const std::string& name) const {
    return (Root / name).string();
}

} // namespace nxTest
