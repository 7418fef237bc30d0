// main() of the test programs other than the agent's: the tests run with an empty test
// folder in place of the installation folder (InstallFolderIsolation).
#include <gtest/gtest.h>

#include "tests/support/AgentNamespaces.h"

int main(int argc, char** argv)
{
    testutil::InstallFolderIsolation isolation;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
