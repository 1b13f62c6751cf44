// File nodes in a saved root patch inside the test's own folder, so relative
// names resolve there; frames are stepped.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "../../core/PatchFixture.h"
#include "../../support/TestChildren.h"
#include "nodes/files/FileBudget.h"
#include "nodes/files/FileNodes.h"
#include "nodes/files/Register.h"
#include "nodes/files/SystemFolder.h"
#include "utils/CommaText.h"

namespace zarn::test {

class FileNodesTest : public PatchTest {
protected:
    void SetUp() override {
        PatchTest::SetUp();
        InitFileNodes();
        // Each test's frames start from a whole budget, whatever the last test spent.
        TKFileFrameBudget::Reset();
        Root = OpenRoot(WritePatch("root.znp", ""));
        ASSERT_NE(Root, nullptr);
        Tree = PathOf("tree");
        std::filesystem::create_directories(Tree);
    }
    void TearDown() override {
        GPatchFactory->CloseAllPatches();
        FinalizeFileNodes();
        PatchTest::TearDown();
    }
    // A node of FullName in the root patch, made by an edit action.
    template <typename T>
    T* AddNode(const std::string& FullName) {
        TKPatchAction* action = GPatchFactory->RootPatchClass->NewPatchAction();
        action->AddNode()->SetNodeName(FullName);
        Perform(action);
        auto* node = dynamic_cast<T*>(GLastCreatedNode);
        EXPECT_NE(node, nullptr) << FullName;
        return node;
    }
    // The slices of Pin, one item each.
    static void SetTexts(TKPin* Pin, const std::vector<std::string>& Items) {
        Pin->SetValuesText(JoinCommaText(Items));
    }
    static std::vector<std::string> Texts(TKPin* Pin) {
        Pin->Update(true);
        std::vector<std::string> items;
        for (std::int32_t i = 0; i < Pin->SliceCount; ++i) items.push_back(Pin->GetSliceText(i));
        return items;
    }
    // A file below the tree with that content (folders made on the way).
    std::string Put(const std::string& Relative, const std::string& Content) {
        const std::string path = Tree + "/" + Relative;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << Content;
        return path;
    }
    static std::string Read(const std::string& Path) {
        std::ifstream in(Path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Runs Body in a child process and answers its exit status (-1 when it
    // did not exit normally). The child leaves through _exit, so nothing of
    // the fixture is torn down twice; it dies with the test and writes
    // nothing to the test's output.
    static int InChild(const std::function<int()>& Body) {
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid == 0) {
            // A body may block (on a FIFO, say): it must not outlive a test that died meanwhile.
            if (!BindChildToTest(parent)) ::_exit(127);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::_exit(Body());
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    TKPatch* Root = nullptr;
    std::string Tree;
};

}  // namespace zarn::test
