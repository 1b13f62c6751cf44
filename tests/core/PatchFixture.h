// A fresh patch layer for each patch test: a stepped clock, the core
// singletons, the log (delivering at once, captured), the value sub-types, the
// patch test node classes and GPatchFactory, whose program folder is a
// temporary folder of the test (with its "modules" folder). Files the test
// writes live in that folder too and go with it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "LogCapture.h"
#include "PatchTestNodes.h"
#include "core/patch/Actions.h"
#include "core/runtime/Clock.h"
#include "core/runtime/CoreSingletons.h"
#include "core/runtime/MainLoop.h"
#include "core/node/NodeFactory.h"
#include "core/patch/Patch.h"
#include "core/patch/PatchClass.h"
#include "core/patch/PatchCommands.h"
#include "core/patch/PatchDocument.h"
#include "core/patch/PatchFactory.h"
#include "core/types/EnumSubType.h"
#include "core/types/PredefinedEnums.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "core/types/SubType.h"
#include "utils/FileUtils.h"

namespace zarn::test {

class PatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        DestroyCoreSingletons();
        CreateGClock(&FCounter);
        EnsureCoreSingletons();
        FLog = new TKLogCapture();
        InitValueTypes();
        InitBasicEnums();
        RegisterPatchTestNodes();
        InitPatchFactory();
        GRootCascadeCounter = 0;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        FFolder =
            (std::filesystem::temp_directory_path() / ("zarn-patch-" + std::to_string(::getpid()) + "-" +
                                                       info->test_suite_name() + "-" + info->name()))
                .string();
        std::filesystem::remove_all(FFolder);
        std::filesystem::create_directories(FFolder + "/program/modules");
        GPatchFactory->ProgramFolder = FFolder + "/program/";
    }
    void TearDown() override {
        FinalizePatchFactory();
        DestroyNodeFactory();
        FinalizeSystemEnums();
        FinalizeBasicEnums();
        FreeStringTypeLib();
        FreeAllStringSubtypes();
        FinalizeValueTypes();
        FreeAllEnums();
        FinalizeNodeTypes();
        delete FLog;
        DestroyCoreSingletons();
        std::filesystem::remove_all(FFolder);
    }

    // Path of a file in the test's folder.
    std::string PathOf(const std::string& Name) const { return FFolder + "/" + Name; }
    // Writes a patch file holding Body (the PATCH element's children) and returns its path.
    std::string WritePatch(const std::string& Name, const std::string& Body) {
        const std::string path = PathOf(Name);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        SaveStringToFile(std::string("<!DOCTYPE PATCH  SYSTEM \"") + GetPatchFileIds().VersionDTD +
                             "\" >\r\n<PATCH>" + Body + "</PATCH>",
                         path);
        return path;
    }
    // A top-level patch of File (opened as the root patch).
    TKPatch* OpenRoot(const std::string& File) {
        EXPECT_TRUE(GPatchFactory->OpenRootPatch(File));
        return GPatchFactory->RootPatch;
    }
    // Performs Action on its class through the factory.
    void Perform(TKPatchAction* Action) { GPatchFactory->PerformAction(Action); }
    // One frame of the main loop, 10 ms after the last one.
    void Frame() {
        FCounter.Advance(0.01);
        GMainloop->Tick();
    }
    bool Logged(TKLogSeverity Severity, const std::string& Text) const { return FLog->Has(Severity, Text); }
    bool LoggedWarning(const std::string& Text) const { return FLog->Has(cmlWarning, Text); }
    bool LoggedAny(TKLogSeverity Severity) const {
        for (const auto& e : FLog->Entries)
            if (e.first >= Severity) return true;
        return false;
    }

    TKSteppedCounter FCounter;
    TKLogCapture* FLog = nullptr;
    std::string FFolder;
};

// The first child of Patch that is a T.
template <typename T>
T* ChildOf(TKPatch* Patch) {
    for (std::int32_t i = 0; i < Patch->ChildCount(); ++i)
        if (auto* node = dynamic_cast<T*>(Patch->GetChild(i))) return node;
    return nullptr;
}

}  // namespace zarn::test
